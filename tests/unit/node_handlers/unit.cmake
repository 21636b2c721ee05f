# The tests record the motor commands in place of the motor control and choose what it reports (the
# wrapped names are the C++ symbols of motor_set_rpm(unsigned, int), motor_set_duty_cycle(float, int),
# motor_beep(int, int), motor_get_rpm(), motor_get_duty_cycle(), motor_is_idle() and motor_stop()).
target_link_options(${TORVIN_UNIT_TARGET} PRIVATE -Wl,--wrap=_Z13motor_set_rpmji -Wl,--wrap=_Z20motor_set_duty_cyclefi
                    -Wl,--wrap=_Z10motor_beepii -Wl,--wrap=_Z13motor_get_rpmv -Wl,--wrap=_Z20motor_get_duty_cyclev
                    -Wl,--wrap=_Z13motor_is_idlev -Wl,--wrap=_Z10motor_stopv)
