# The tests record the motor commands in place of the motor control (the wrapped names are the C++
# symbols of motor_set_rpm(unsigned, int), motor_set_duty_cycle(float, int) and motor_beep(int, int)).
target_link_options(${TORVIN_UNIT_TARGET} PRIVATE -Wl,--wrap=_Z13motor_set_rpmji -Wl,--wrap=_Z20motor_set_duty_cyclefi
                    -Wl,--wrap=_Z10motor_beepii)
