# The tests commutate from the deadline callback and read the samples in place of the commutation
# control (wrapped C++ symbols of motor_timer_callback and motor_adc_sample_callback).
target_link_options(${TORVIN_UNIT_TARGET} PRIVATE -Wl,--wrap=_Z20motor_timer_callbackm
                    -Wl,--wrap=_Z25motor_adc_sample_callbackPK16motor_adc_sample)
