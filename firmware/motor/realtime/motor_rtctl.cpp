// Commutation control.
#include "vexlo_chibios/config/config.h"

CONFIG_PARAM_INT("mot_tim_adv_min", 5, 0, 20);
CONFIG_PARAM_INT("mot_tim_adv_max", 15, 0, 29);
CONFIG_PARAM_INT("mot_tim_cp_max", 300, 100, 50000);
CONFIG_PARAM_INT("mot_tim_cp_min", 600, 100, 50000);
CONFIG_PARAM_INT("mot_blank_usec", 40, 10, 300);
CONFIG_PARAM_INT("mot_bemf_win_den", 4, 3, 8);
CONFIG_PARAM_INT("mot_bemf_range", 90, 10, 100);
CONFIG_PARAM_INT("mot_zc_fails_max", 100, 6, 300);
CONFIG_PARAM_INT("mot_comm_per_max", 4000, 1000, 10000);
CONFIG_PARAM_INT("mot_spup_st_cp", 100000, 10000, 300000);
CONFIG_PARAM_INT("mot_spup_to_ms", 5000, 100, 9000);
CONFIG_PARAM_INT("mot_spup_blnk_pm", 100, 1, 300);
