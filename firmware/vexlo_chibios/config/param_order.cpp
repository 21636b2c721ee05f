/*
 * Turns a parameter name into its position in a fixed table, which the store uses as a sort key
 * when parameters register. The ranks themselves are not stored: only the relative order of the
 * registered names reaches the layout hash. Swapping two registered names therefore makes saved
 * images fail the layout check.
 */
#include "vexlo_chibios/config/param_order.h"

#include <cstring>

namespace os::config {

namespace {

// Each name is declared next to the code that owns it; this table only fixes their order.
constexpr const char* const ORDER[] = {
    "rpmctl_p",
    "rpmctl_d",
    "rpmctl_i",
    "mot_tim_adv_min",
    "mot_tim_adv_max",
    "mot_tim_cp_max",
    "mot_tim_cp_min",
    "mot_blank_usec",
    "mot_bemf_win_den",
    "mot_bemf_range",
    "mot_zc_fails_max",
    "mot_comm_per_max",
    "mot_spup_st_cp",
    "mot_spup_to_ms",
    "mot_spup_blnk_pm",
    "mot_pwm_hz",
    "mot_pwm_dt_ns",
    "enum_bemf",
    "enum_steps",
    "enum_max_step",
    "pwm_enable",
    "pwm_min_usec",
    "pwm_max_usec",
    "uavcan.node.id",
    "uavcan.pub.feedback.id",
    "uavcan.pub.power.id",
    "uavcan.pub.dynamics.id",
    "uavcan.pub.status.id",
    "uavcan.sub.readiness.id",
    "uavcan.sub.note_response.id",
    "uavcan.sub.setpoint.id",
    "control_mode_rpm",
    "id_in_esc_group",
    "ttl_milliseconds",
    "mot_v_min",
    "mot_v_spinup",
    "mot_spup_vramp_t",
    "mot_dc_accel",
    "mot_dc_slope",
    "mot_num_poles",
    "ctl_dir",
    "mot_rpm_min",
    "mot_i_max",
    "mot_i_max_p",
    "mot_lpf_freq",
    "mot_stop_thres",
};

}  // namespace

// Compares names one by one and returns the first match: "rpmctl_p" gives 0, "mot_tim_adv_min"
// gives 3. The store treats -1 as the largest rank, which puts unlisted names last.
int registrationRank(const char* name) {
  for (unsigned i = 0; i < sizeof(ORDER) / sizeof(ORDER[0]); i++) {
    if (std::strcmp(ORDER[i], name) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace os::config
