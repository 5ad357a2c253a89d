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
