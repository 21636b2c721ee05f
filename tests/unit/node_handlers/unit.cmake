# The tests record the motor commands in place of the motor control and choose what it reports.
torvin_stand_in(${TORVIN_UNIT_TARGET} motor_set_rpm motor_set_duty_cycle motor_beep motor_get_rpm motor_get_duty_cycle
                motor_is_idle motor_stop)
