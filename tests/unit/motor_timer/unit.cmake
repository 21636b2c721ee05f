# The tests take the deadline callback in place of the commutation control.
torvin_stand_in(${TORVIN_UNIT_TARGET} motor_timer_callback)
