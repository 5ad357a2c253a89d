# zelk_update: the update worker and everything it drives (probe, login, manifest,
# announcements, block download, update pass and commit). It reaches the window system
# only through winapi.h, for the file failure message and the close request.
add_library(zelk_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker_random.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_fragment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/puzzle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overwrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/announcement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_inbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_worker.cpp)
target_include_directories(zelk_update PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelk_update PUBLIC zelk_identity zelk_transport zelk_common
  zelk_winapi zelk_os OpenSSL::Crypto)
zelk_warnings(zelk_update)
