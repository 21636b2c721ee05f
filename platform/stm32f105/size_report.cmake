# Prints the flash, RAM and arena figures of the linked image and fails when it does not fit.
# cmake -DELF=torvin.elf -DBIN=torvin.bin -DNM=arm-none-eabi-nm -DLIMIT=bytes -P size_report.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)

function(symbol_value name out)
  if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "size report: ${name} missing from ${ELF}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

symbol_value(__image_start__ image_start)
symbol_value(__image_end__ image_end)
symbol_value(__heap_base__ heap_base)
symbol_value(__heap_end__ heap_end)

set(RAM_START 536870912)  # 0x20000000
set(RAM_SIZE 65536)
math(EXPR flash_used "${image_end} - ${image_start}")
math(EXPR ram_used "${heap_base} - ${RAM_START}")
math(EXPR arena "${heap_end} - ${heap_base}")
math(EXPR flash_pct "${flash_used} * 100 / ${LIMIT}")
math(EXPR ram_pct "${ram_used} * 100 / ${RAM_SIZE}")
file(SIZE ${BIN} bin_size)

message(STATUS "torvin image: flash ${flash_used} of ${LIMIT} bytes (${flash_pct}%), "
               "RAM ${ram_used} of ${RAM_SIZE} bytes (${ram_pct}%, static data and stacks), "
               "transport arena ${arena} bytes")
if(NOT bin_size EQUAL flash_used)
  message(FATAL_ERROR "size report: torvin.bin has ${bin_size} bytes, the image ${flash_used}")
endif()
if(flash_used GREATER LIMIT)
  message(FATAL_ERROR "size report: the image needs ${flash_used} bytes, ${LIMIT} are available")
endif()
