# Sources, include folders and definitions of the real-time rig (tests/rtrig), for the programs
# that run it: the replay test on the host and the interrupt cost benchmark on the emulated
# Cortex-M3. The motor's interrupt-level sources and the board's register accessors are compiled
# into each program with the peripheral space in RAM.
set(TORVIN_RTRIG_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TORVIN_RTRIG_FIRMWARE_SOURCES
    ${PROJECT_SOURCE_DIR}/firmware/motor/realtime/motor_timer.cpp
    ${PROJECT_SOURCE_DIR}/firmware/motor/realtime/motor_adc.cpp
    ${PROJECT_SOURCE_DIR}/firmware/motor/realtime/motor_pwm.cpp
    ${PROJECT_SOURCE_DIR}/firmware/motor/realtime/motor_rtctl.cpp
    ${PROJECT_SOURCE_DIR}/firmware/motor/realtime/motor_forced_rotation_detection.cpp
    ${PROJECT_SOURCE_DIR}/platform/stm32f105/motor_timers.cpp
    ${PROJECT_SOURCE_DIR}/platform/stm32f105/adc_hal.cpp
    ${PROJECT_SOURCE_DIR}/platform/stm32f105/test_pads.cpp)
set(TORVIN_RTRIG_SOURCES ${TORVIN_RTRIG_DIR}/rig.cpp ${TORVIN_RTRIG_DIR}/plant.cpp ${TORVIN_RTRIG_DIR}/standins.cpp)
set(TORVIN_RTRIG_INCLUDES ${TORVIN_RTRIG_DIR} ${PROJECT_SOURCE_DIR}/firmware ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/platform/stm32f105/hal ${PROJECT_SOURCE_DIR}/platform/stm32f105)
set(TORVIN_RTRIG_DEFINITIONS TORVIN_PERIPHERALS_AT=0x20000000)
set(TORVIN_RTRIG_FIXTURE ${TORVIN_RTRIG_DIR}/replay.fixture)
