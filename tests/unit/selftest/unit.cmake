# The tests stand in for the bridge and the ADC as the self-tests see them (the wrapped names are the
# C++ symbols of motor_pwm_manip, motor_pwm_set_freewheeling and motor_adc_get_last_sample).
target_link_options(${TORVIN_UNIT_TARGET} PRIVATE
  -Wl,--wrap=_Z15motor_pwm_manipPK21motor_pwm_phase_manip
  -Wl,--wrap=_Z26motor_pwm_set_freewheelingv
  -Wl,--wrap=_Z25motor_adc_get_last_samplev)
