# Every built-in value of the system lives here, as a cache variable with a default.
# They end up as constants in the generated header <zelk_settings.h> (see src/common).

set(ZELK_ENTRY_HOST "entry.zelk.example" CACHE STRING "Default entry server host name")
set(ZELK_ENTRY_PORT 8000 CACHE STRING "Default entry server UDP port")
set(ZELK_ENTRY_KIND 1 CACHE STRING "Endpoint kind of the default entry server")

set(ZELK_HOME_URL "https://www.zelk.example/" CACHE STRING "Home page address")
set(ZELK_HELP_URL "https://www.zelk.example/help/" CACHE STRING "Help page address")
set(ZELK_FAQ_URL "https://www.zelk.example/faq/" CACHE STRING "FAQ (troubleshooting) page address")
set(ZELK_ABOUT_URL "https://www.zelk.example/about/" CACHE STRING "About page address")
set(ZELK_LICENCE_URL "https://www.zelk.example/licence/" CACHE STRING "Licence agreement page address")
set(ZELK_COPYRIGHT "Copyright (C) 2026 zelk" CACHE STRING "Copyright line of the status window")

# Shared by client and server: the login phrase (87 ASCII bytes), the finish marker
# (14 ASCII bytes) and the stamp key (16 bytes, as 32 hex digits).
set(ZELK_LOGIN_PHRASE "zelk launcher login 2026: films and series for everyone, fetched in blocks, sealed well"
  CACHE STRING "Login phrase, exactly 87 ASCII bytes")
set(ZELK_FINISH_MARKER "ZELK-LOGIN-OK!" CACHE STRING "Login finish marker, exactly 14 ASCII bytes")
set(ZELK_STAMP_KEY "7a656c6b2d7374616d702d6b65792131" CACHE STRING "Upgrade stamp key, 32 hex digits")

# The server's RSA key pair (1024 bits, exponent 3). Only the public half is built in;
# scripts/keys makes a development pair when none is there. No private key is committed.
set(ZELK_KEY_DIR "${CMAKE_BINARY_DIR}/keys" CACHE PATH "Folder of server_private.pem and server_public.der")

string(LENGTH "${ZELK_LOGIN_PHRASE}" _len)
if(NOT _len EQUAL 87)
  message(FATAL_ERROR "ZELK_LOGIN_PHRASE must be 87 bytes, it is ${_len}")
endif()
string(LENGTH "${ZELK_FINISH_MARKER}" _len)
if(NOT _len EQUAL 14)
  message(FATAL_ERROR "ZELK_FINISH_MARKER must be 14 bytes, it is ${_len}")
endif()
if(NOT ZELK_STAMP_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "ZELK_STAMP_KEY must be hex digits")
endif()
string(LENGTH "${ZELK_STAMP_KEY}" _len)
if(NOT _len EQUAL 32)
  message(FATAL_ERROR "ZELK_STAMP_KEY must be 32 hex digits, it is ${_len}")
endif()

set(_pub "${ZELK_KEY_DIR}/server_public.der")
if(NOT EXISTS "${_pub}")
  execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/keys" "${ZELK_KEY_DIR}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_pub}")
    message(FATAL_ERROR "could not make the development key pair in ${ZELK_KEY_DIR}")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pub}")

# Byte lists for the generated header: "0x.., 0x.., ..."
function(_zelk_hex_list hex out)
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," _list "${hex}")
  set(${out} "${_list}" PARENT_SCOPE)
endfunction()
file(READ "${_pub}" _pub_hex HEX)
_zelk_hex_list("${_pub_hex}" ZELK_SERVER_PUBLIC_KEY_BYTES)
_zelk_hex_list("${ZELK_STAMP_KEY}" ZELK_STAMP_KEY_BYTES)

configure_file(${CMAKE_SOURCE_DIR}/src/common/zelk_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/zelk_settings.h @ONLY)

# What Windows shows of the programs (the version resource under Details, the manifest):
# one version for every file, MAJOR.MINOR.PATCH[.BUILD].
set(ZELK_VERSION "1.0.0.0" CACHE STRING "Version of zelk.exe and zelken.dll, MAJOR.MINOR.PATCH[.BUILD]")
set(ZELK_COMPANY "zelk" CACHE STRING "Company name in the version resource")
set(ZELK_PRODUCT "泽客" CACHE STRING "Product name in the version resource")
set(ZELK_LAUNCHER_DESCRIPTION "泽客启动器" CACHE STRING "File description of zelk.exe")
set(ZELK_ENGINE_DESCRIPTION "泽客客户端引擎" CACHE STRING "File description of zelken.dll")
if(NOT ZELK_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$")
  message(FATAL_ERROR "ZELK_VERSION must be MAJOR.MINOR.PATCH[.BUILD], it is ${ZELK_VERSION}")
endif()
set(ZELK_VERSION_PARTS ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
if(CMAKE_MATCH_5)
  list(APPEND ZELK_VERSION_PARTS ${CMAKE_MATCH_5})
else()
  list(APPEND ZELK_VERSION_PARTS 0)
endif()
foreach(_part ${ZELK_VERSION_PARTS})
  if(_part GREATER 65535)
    message(FATAL_ERROR "ZELK_VERSION: each part must be at most 65535, ${ZELK_VERSION} is not")
  endif()
endforeach()
list(JOIN ZELK_VERSION_PARTS "," ZELK_VERSION_COMMAS)
list(JOIN ZELK_VERSION_PARTS "." ZELK_VERSION_DOTTED)
