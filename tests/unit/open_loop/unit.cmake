# The tests commutate from the deadline callback and read the samples in place of the commutation
# control.
torvin_stand_in(${TORVIN_UNIT_TARGET} motor_timer_callback motor_adc_sample_callback)
