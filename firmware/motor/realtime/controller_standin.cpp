// Stand-in until the commutation control is linked in: deadlines and samples go nowhere. Weak, so
// that the controller's own definitions take over as soon as they exist.
#include "motor/realtime/adc.h"
#include "motor/realtime/timer.h"

__attribute__((weak)) void motor_timer_callback(uint64_t) {}
__attribute__((weak)) void motor_adc_sample_callback(const motor_adc_sample*) {}
