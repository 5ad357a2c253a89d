// The texts the start-up sequence shows and the fixed names inside the install folder.
#pragma once
#include "os_types.h"

#define LAUNCHER_TEXT_STARTING ZTEXT("正在启动")
#define LAUNCHER_TEXT_UPDATE_FAILED ZTEXT("登录失败，请稍后再试.")
#define LAUNCHER_TEXT_LOAD_FAILED ZTEXT("登录失败，请稍后再试..")
#define LAUNCHER_TEXT_VISIT ZTEXT("请访问")
#define LAUNCHER_TEXT_GET_NEW_CLIENT ZTEXT("下载新版本客户端")
#define LAUNCHER_TEXT_ENGINE_FAILED_1 ZTEXT("泽客启动失败。")
#define LAUNCHER_TEXT_ENGINE_FAILED_2 ZTEXT("请确认上一次运行结束时泽客客户端或播放器程序已成功退出。")
#define LAUNCHER_TEXT_ENGINE_FAILED_3 ZTEXT("如仍有疑问，请访问 ")
#define LAUNCHER_TEXT_ENGINE_FAILED_4 ZTEXT(" 以获得更多帮助。")
// A profile folder too long for the install folder's paths (260 units, or 259 bytes in the
// system code page): the folder's path goes between the two parts.
#define LAUNCHER_TEXT_PROFILE_TOO_LONG_1 ZTEXT("用户文件夹的路径太长，泽客无法安装在其中：\n")
#define LAUNCHER_TEXT_PROFILE_TOO_LONG_2 ZTEXT("\n请使用路径较短的用户文件夹。")
// A copy of the launcher into place that cannot be made (the self-replacement after an
// update, or the first installation): the launcher's path goes between the two parts.
#define LAUNCHER_TEXT_COPY_BUSY_1 ZTEXT("泽客无法替换启动程序，该文件正被其他程序使用：\n")
#define LAUNCHER_TEXT_COPY_BUSY_2 ZTEXT("\n请关闭使用该文件的程序后重新启动泽客。")
#define LAUNCHER_TEXT_COPY_DISK_FULL_1 ZTEXT("磁盘空间不足，无法写入泽客启动程序：\n")
#define LAUNCHER_TEXT_COPY_DISK_FULL_2 ZTEXT("\n请清理磁盘后重新启动泽客。")
#define LAUNCHER_TEXT_COPY_UNWRITABLE_1 ZTEXT("泽客无法写入启动程序，该文件夹不能写入：\n")
#define LAUNCHER_TEXT_COPY_UNWRITABLE_2 ZTEXT("\n请确认可以写入该文件夹后重新启动泽客。")
#define LAUNCHER_TEXT_COPY_NOT_STARTED_1 ZTEXT("泽客无法启动启动程序：\n")
#define LAUNCHER_TEXT_COPY_NOT_STARTED_2 ZTEXT("\n请重新启动泽客。")
// A profile folder whose name the system code page cannot hold and that has no short name
// either: the update could not reach a single file in it.
#define LAUNCHER_TEXT_PROFILE_NOT_IN_CODE_PAGE_1 ZTEXT("用户文件夹的名称含有系统代码页无法表示的字符，且该磁盘不提供短文件名，泽客无法安装在其中：\n")
#define LAUNCHER_TEXT_PROFILE_NOT_IN_CODE_PAGE_2 ZTEXT("\n请在该磁盘上启用短文件名（8.3 名称），或使用名称只含中文或英文字符的用户文件夹。")

#define LAUNCHER_FILE_EXE ZTEXT("zelk.exe")
#define LAUNCHER_REPLACEMENT_SUFFIX ZTEXT(".n.exe")
// A copy of the launcher is written under its target's name with this ending first; the
// update client gives its new files the same ending (CLIENT_NEW_SUFFIX).
#define LAUNCHER_NEW_SUFFIX ZTEXT(".zelk-new")
#define LAUNCHER_FILE_ENGINE ZTEXT("zelken.dll")
#define LAUNCHER_FILE_MARKER ZTEXT("uiconfig.xml")
#define LAUNCHER_INSTALL_FOLDER ZTEXT("zelk")
#define LAUNCHER_PROFILE_VARIABLE ZTEXT("USERPROFILE")
#define LAUNCHER_CLIENT_MUTEX ZTEXT("Global\\ZELK")
#define LAUNCHER_LAUNCHER_MUTEX ZTEXT("Global\\ZELK_L")
