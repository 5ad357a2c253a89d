# zelk_identity: the manifest image with its name rule, file identities (chunked digests)
# and the upgrade stamp. No window system and no transport: the server and the release
# tool reuse it.
add_library(zelk_identity STATIC
  ${CMAKE_CURRENT_LIST_DIR}/md5_digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name_fold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upgrade_stamp.cpp)
target_include_directories(zelk_identity PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelk_identity PUBLIC zelk_os zelk_digest OpenSSL::Crypto)
zelk_warnings(zelk_identity)
