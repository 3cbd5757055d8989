# The firmware: everything except lib/zephyr-host, tools and tests. It uses no
# Linux API and builds without exceptions or RTTI, as it will for the board.

set(FIRMWARE_DIRS py extmod shared/runtime shared/readline shared/timeutils shared-bindings
    shared-module supervisor ports/zephyr-vel lib/fatfs lib/tlsf)
set(FIRMWARE_GLOBS)
foreach(dir ${FIRMWARE_DIRS})
  list(APPEND FIRMWARE_GLOBS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h
       ${CMAKE_SOURCE_DIR}/${dir}/*.S ${CMAKE_SOURCE_DIR}/${dir}/*.def)
endforeach()
file(GLOB_RECURSE FIRMWARE_FILES CONFIGURE_DEPENDS ${FIRMWARE_GLOBS} ${CMAKE_SOURCE_DIR}/main.cpp)
set(FIRMWARE_SOURCES ${FIRMWARE_FILES})
list(FILTER FIRMWARE_SOURCES INCLUDE REGEX "\\.(cpp|S)$")

# Generated tables: the interned-string pools and the compressed message table
# both come from names and literals found in the firmware sources.
set(GENHDR ${CMAKE_BINARY_DIR}/genhdr)
file(MAKE_DIRECTORY ${GENHDR})
set(QSTR_OUTPUTS ${GENHDR}/qstrdefs.generated.h ${GENHDR}/qstr_pools.generated.cpp ${GENHDR}/qstr_list.txt)
add_custom_command(
  OUTPUT ${QSTR_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_qstr.py --out ${GENHDR} ${FIRMWARE_FILES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_qstr.py ${CMAKE_SOURCE_DIR}/tools/qstr_static.txt
          ${CMAKE_SOURCE_DIR}/tools/source_scan.py ${FIRMWARE_FILES}
  COMMENT "Collecting interned strings")
set(MESSAGE_OUTPUTS ${GENHDR}/messages.generated.h ${GENHDR}/messages.generated.cpp
    ${GENHDR}/messages_all.generated.cpp)
add_custom_command(
  OUTPUT ${MESSAGE_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_messages.py --out ${GENHDR}
          --qstrs ${GENHDR}/qstr_list.txt ${FIRMWARE_FILES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_messages.py ${CMAKE_SOURCE_DIR}/tools/source_scan.py
          ${GENHDR}/qstr_list.txt ${FIRMWARE_FILES}
  COMMENT "Compressing messages")
# Correctly rounded powers of five for the decimal float parser.
add_custom_command(
  OUTPUT ${GENHDR}/pow5.generated.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_pow5.py --out ${GENHDR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_pow5.py
  COMMENT "Rounding powers of five")
add_custom_target(velmora_generated DEPENDS ${QSTR_OUTPUTS} ${MESSAGE_OUTPUTS} ${GENHDR}/pow5.generated.h)

add_library(velmora_firmware STATIC ${FIRMWARE_SOURCES} ${GENHDR}/qstr_pools.generated.cpp
            ${GENHDR}/messages.generated.cpp)
add_dependencies(velmora_firmware velmora_generated)
target_include_directories(velmora_firmware PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                           ${CMAKE_SOURCE_DIR}/lib/zephyr-host/include)
target_compile_options(velmora_firmware PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_compile_definitions(velmora_firmware PUBLIC VELMORA_FREE_RAM_SIZE=${VELMORA_FREE_RAM_SIZE})

# Every message with its text, for the round-trip test.
add_library(velmora_messages_all STATIC ${GENHDR}/messages_all.generated.cpp)
add_dependencies(velmora_messages_all velmora_generated)
target_link_libraries(velmora_messages_all PUBLIC velmora_firmware)
