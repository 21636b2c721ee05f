# The tests take the ADC samples in place of the commutation control (the wrapped name is the C++
# symbol of motor_adc_sample_callback(const motor_adc_sample*)).
target_link_options(${TORVIN_UNIT_TARGET} PRIVATE -Wl,--wrap=_Z25motor_adc_sample_callbackPK16motor_adc_sample)
