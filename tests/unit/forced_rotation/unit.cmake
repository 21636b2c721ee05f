# The tests take the ADC samples in place of the commutation control.
torvin_stand_in(${TORVIN_UNIT_TARGET} motor_adc_sample_callback)
