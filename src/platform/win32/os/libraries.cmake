# What the Windows os services link from the system: Winsock 2, the CNG random source and
# the shell's command-line splitter.
target_link_libraries(zelk_os PUBLIC ws2_32 bcrypt shell32)
