# zelk_blockbuf: the shared download buffers and the transfer slot. A library of its own
# because the transport's Session holds a TransferSlot while the update code fills it.
add_library(zelk_blockbuf STATIC ${CMAKE_CURRENT_LIST_DIR}/block_buffer.cpp)
target_include_directories(zelk_blockbuf PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelk_blockbuf PUBLIC Threads::Threads)
zelk_warnings(zelk_blockbuf)
