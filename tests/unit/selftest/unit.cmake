# The tests stand in for the bridge and the ADC as the self-tests see them.
torvin_stand_in(${TORVIN_UNIT_TARGET} motor_pwm_manip motor_pwm_set_freewheeling motor_adc_get_last_sample)
