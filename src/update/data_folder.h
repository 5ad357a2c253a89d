// The data folder in the system code page, the form every path of the update client takes:
// the profile folder with "zelk" appended. A profile folder whose name the code page cannot
// hold (a Korean name on a Chinese system, an emoji) is reached through its short name,
// which is plain ASCII; a volume that keeps no short names leaves no way to reach it.
#pragma once
#include "os_types.h"
#include "update_context.h"

enum DataFolderResult {
  DATA_FOLDER_OK = 0,
  DATA_FOLDER_NOT_IN_CODE_PAGE = -1,  // neither the name nor a short name fits the code page
  DATA_FOLDER_TOO_LONG = -2,          // no room for the longest name written in the folder
};

// The data folder of `profile` (UTF-16, as the environment gives it) in the system code
// page, checked to leave room for CLIENT_OWN_NAME_RESERVE bytes within the 259 of a path.
DataFolderResult data_folder_acp(const wchar16* profile, char out[UPDATE_PATH_BYTES]);
