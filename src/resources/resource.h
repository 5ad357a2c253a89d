// Resource ids of zelk.rc, shared by the resource script and the code that loads the
// resources (dialogs, menu, bitmap, icons and the dialogs' control ids).
#pragma once

// Dialog templates.
#define IDD_OEM_INSTALL 136
#define IDD_PLAIN_INSTALL 137
#define IDD_UPDATE 204

// Menu, bitmap and icon groups.
#define IDR_TRAY_MENU 133
#define IDB_BANNER 129
// The banner drawn for screens of 150 and 200 percent.
#define IDB_BANNER_150 134
#define IDB_BANNER_200 135
#define IDI_ZELK 131
#define IDI_TRAY 132

// Commands of the tray menu.
#define ID_SHOW_HIDE 32774
#define ID_EXIT 32775
#define ID_HELP 32778
#define ID_ABOUT 32779

// Controls of the installation dialogs and the update dialog. The plain dialog's buttons
// carry the ids of the dialog manager's OK and Cancel, so Enter and Escape reach them.
#define IDC_INSTALL 1
#define IDC_QUIT 2
#define IDC_PICTURE 1000
#define IDC_SHORTCUT 1009
#define IDC_AUTOSTART 1010
#define IDC_DOWNLOAD_PATH 1011
#define IDC_BROWSE 1012
#define IDC_CONFIRM 1013
#define IDC_ONLY_THIS 1014
#define IDC_HOME_LINK 1016
#define IDC_LICENCE_LINK 1017
#define IDC_SCAN_NOTICE 1018
#define IDC_PROGRESS 1105
#define IDC_CANCEL 1168
#define IDC_ITEM_NAME 1169
#define IDC_STATUS_TEXT 1170
#define IDC_STATUS_DOTS 1171
