# The tests take the deadline callback in place of the commutation control (the wrapped name is
# the C++ symbol of motor_timer_callback(uint64_t)).
target_link_options(${TORVIN_UNIT_TARGET} PRIVATE -Wl,--wrap=_Z20motor_timer_callbackm)
