// Stand-in until the ADC sampling is built: no sample has been taken.
#include "motor/realtime/adc.h"

motor_adc_sample motor_adc_get_last_sample() { return motor_adc_sample{}; }
float motor_adc_convert_input_voltage(int) { return 0.0F; }
float motor_adc_convert_input_current(int) { return 0.0F; }
