"""What each parameter and register means, for docs/parameters.md. Everything else in that document
(type, default, range, storage order, List position, register kind and flags) comes from the
firmware itself (param_table). Keep one entry per parameter and per listed register: the document
check fails on a missing or an unknown name.

Each entry: (group, unit, meaning). The meaning is Markdown; a sentence starting with "Hazard:"
is also collected into the document's hazard list.
"""

GROUPS = [
    ("bus", "Bus: node ID, ports, setpoint handling"),
    ("motor", "Motor control"),
    ("speed", "Speed controller (RPM mode)"),
    ("commutation", "Commutation and spin-up"),
    ("pwm", "Power stage"),
    ("enum", "Forced-rotation detector"),
    ("rc", "RC PWM input"),
    ("imaginary", "Read-only registers without a parameter"),
]

_PUB = "Subject ID of the {what}; 65535 = not published."
_SUB = "Subject ID of the {what} subscription; 65535 = not subscribed."
_TYPE = "Data type of the port `{port}`; fixed, a write changes nothing."

DESCRIPTIONS = {
    # --- bus ---
    "uavcan.node.id": ("bus", "node ID",
                       "This node's ID on the bus. 255 = none: the node asks an allocator for one at every start "
                       "(plug-and-play) and writes the allocated ID here; store it to keep it."),
    "uavcan.pub.feedback.id": ("bus", "subject ID", _PUB.format(what="feedback, `reg.udral.service.actuator.common.Feedback.0.1` "
                                                               "(readiness, demand factor), sent once per second and once "
                                                               "per accepted setpoint while readiness is not SLEEP")),
    "uavcan.pub.power.id": ("bus", "subject ID", _PUB.format(what="power, `reg.udral.physics.electricity.PowerTs.0.1` "
                                                            "(filtered supply voltage and current), sent with the "
                                                            "feedback at most 50 times a second")),
    "uavcan.pub.dynamics.id": ("bus", "subject ID", _PUB.format(what="dynamics, `reg.udral.physics.dynamics.rotation.PlanarTs.0.1` "
                                                               "(angular velocity in steps of 2π rad/s, acceleration), "
                                                               "sent with the feedback at most 50 times a second")),
    "uavcan.pub.status.id": ("bus", "subject ID", _PUB.format(what="status, `reg.udral.service.actuator.common.Status.0.1` "
                                                             "(controller temperature, error count, fault flags), sent "
                                                             "10 times a second in every readiness state")),
    "uavcan.sub.readiness.id": ("bus", "subject ID", _SUB.format(what="`reg.udral.service.common.Readiness.0.1`")
                                + " Setpoints act only after a readiness message with ENGAGED (3)."),
    "uavcan.sub.note_response.id": ("bus", "subject ID", _SUB.format(what="`reg.udral.physics.acoustics.Note.0.1`")
                                    + " A note beeps the motor while it is idle."),
    "uavcan.sub.setpoint.id": ("bus", "subject ID", _SUB.format(what="setpoint") +
                               " Decoded as `reg.udral.service.actuator.common.sp.Vector31.0.1`; a Scalar setpoint "
                               "reads as element 0."),
    "control_mode_rpm": ("bus", "0 or 1",
                         "1: setpoints are speeds in rad/s (closed loop, RPM mode); 0: duty cycles from 0 to 1 "
                         "(negative values give 0)."),
    "id_in_esc_group": ("bus", "index",
                        "This ESC's element in the setpoint vector, 0 to 30 (the flight controller's actuator output). "
                        "Hazard: the default 255 ignores every setpoint, and so does any value from 31 to 254."),
    "ttl_milliseconds": ("bus", "ms",
                         "Time to live of every setpoint: without a new one within this time the motor stops and "
                         "readiness falls back to STANDBY. Send setpoints faster than this. "
                         "Hazard: 0 disables the stop on command loss: the motor keeps its last setpoint forever."),
    # --- motor ---
    "mot_v_min": ("motor", "V", "Lowest voltage the motor is driven with; the duty-cycle floor is this value divided by "
                                "the supply voltage."),
    "mot_v_spinup": ("motor", "V", "Voltage at the start of the spin-up ramp."),
    "mot_spup_vramp_t": ("motor", "s", "Duration of the spin-up voltage ramp."),
    "mot_dc_accel": ("motor", "ratio", "Largest duty-cycle jump taken without rate limiting, relative to the mean magnitude "
                                       "of the old and the new duty cycle."),
    "mot_dc_slope": ("motor", "1/s", "Rate limit of the duty cycle beyond that jump (full scale per second)."),
    "mot_num_poles": ("motor", "poles", "Number of magnet poles (twice the pole pairs). It converts commutation periods to "
                                        "mechanical RPM: set it to the motor's count or every speed (setpoints, `stat`, "
                                        "feedback) is off by the ratio. The simulator's motor `c` has 28."),
    "ctl_dir": ("motor", "0 or 1", "1 reverses the direction of rotation (an INT parameter limited to 0 and 1, not a BOOL)."),
    "mot_rpm_min": ("motor", "RPM", "Lowest speed setpoint in RPM mode; a smaller non-zero setpoint is raised to it."),
    "mot_i_max": ("motor", "A", "Supply (input) current limit."),
    "mot_i_max_p": ("motor", "1/A", "Gain of the current limiter: share of the present duty cycle taken off per ampere above "
                                     "`mot_i_max`, at every control cycle while over the limit."),
    "mot_lpf_freq": ("motor", "1/s", "Low-pass filter of the reported supply voltage and current: time constant = "
                                     "1 / value seconds."),
    "mot_stop_thres": ("motor", "stops", "Unexpected stops in a row after which the motor refuses to start until a zero "
                                         "setpoint or an orderly stop."),
    # --- speed controller ---
    "rpmctl_p": ("speed", "duty cycle per RPM", "Proportional gain of the speed loop."),
    "rpmctl_d": ("speed", "duty cycle per RPM/s", "Derivative gain of the speed loop."),
    "rpmctl_i": ("speed", "duty cycle per RPM·s", "Integral gain of the speed loop."),
    # --- commutation ---
    "mot_tim_adv_min": ("commutation", "electrical degrees",
                        "Timing advance at long commutation periods, during spin-up and during synchronisation recovery "
                        "(of the 60° of one commutation step; the firmware uses value × 64 / 60 in 1/64 of a step)."),
    "mot_tim_adv_max": ("commutation", "electrical degrees", "Timing advance at short commutation periods."),
    "mot_tim_cp_max": ("commutation", "µs",
                       "At and below this commutation period the maximum advance applies. It is the *short*-period end of "
                       "the advance ramp, so it is meant to be smaller than `mot_tim_cp_min` (300 < 600 is right); a "
                       "larger value is cut to `mot_tim_cp_min`."),
    "mot_tim_cp_min": ("commutation", "µs",
                       "At and above this commutation period the minimum advance applies (the long-period end of the ramp); "
                       "between the two the advance is interpolated."),
    "mot_blank_usec": ("commutation", "µs", "Blanking after each commutation: back-EMF samples in this time are ignored."),
    "mot_bemf_win_den": ("commutation", "1/n", "The back-EMF fit window is 1/n of the commutation period."),
    "mot_bemf_range": ("commutation", "%", "Share of the neutral voltage within which a back-EMF sample is valid."),
    "mot_zc_fails_max": ("commutation", "steps", "Bad steps (missed zero crossings or desaturations) tolerated before the "
                                                 "motor stops."),
    "mot_comm_per_max": ("commutation", "µs", "Longest commutation period while running; the spin-up ends only when the "
                                              "averaged period is at or below it."),
    "mot_spup_st_cp": ("commutation", "µs", "Commutation period at the start of the spin-up."),
    "mot_spup_to_ms": ("commutation", "ms", "Spin-up timeout."),
    "mot_spup_blnk_pm": ("commutation", "‰", "Share of the commutation period blanked after each commutation during spin-up."),
    # --- power stage ---
    "mot_pwm_hz": ("pwm", "Hz", "PWM frequency."),
    "mot_pwm_dt_ns": ("pwm", "ns", "Dead time between the high-side and the low-side switch of a phase."),
    # --- forced rotation ---
    "enum_bemf": ("enum", "ADC codes", "Least difference between adjacent phase voltages for a sample to match a step "
                                       "(detection of a rotor turned from outside before a start)."),
    "enum_steps": ("enum", "votes", "Vote count at which the detector saturates."),
    "enum_max_step": ("enum", "µs", "A step change later than this after the previous one clears the votes."),
    # --- RC PWM ---
    "pwm_enable": ("rc", "0 or 1", "Enables the RC PWM command input. This firmware captures no pulses: the value is kept "
                                   "and changes nothing."),
    "pwm_min_usec": ("rc", "µs", "Pulse width of the lowest command (kept, not used)."),
    "pwm_max_usec": ("rc", "µs", "Pulse width of the highest command (kept, not used)."),
    # --- imaginary ---
    "uavcan.sub.note_response.type": ("imaginary", "", _TYPE.format(port="uavcan.sub.note_response.id")),
    "uavcan.sub.setpoint.type": ("imaginary", "", _TYPE.format(port="uavcan.sub.setpoint.id") +
                                 " It names the Scalar type while the node decodes a Vector31; a Scalar reads as element 0."),
    "uavcan.sub.readiness.type": ("imaginary", "", _TYPE.format(port="uavcan.sub.readiness.id")),
    "uavcan.pub.esc_heartbeat.type": ("imaginary", "", "Data type of an ESC heartbeat port that this firmware does not "
                                                        "have (there is no `uavcan.pub.esc_heartbeat.id`); fixed."),
    "uavcan.pub.feedback.type": ("imaginary", "", _TYPE.format(port="uavcan.pub.feedback.id")),
    "uavcan.pub.power.type": ("imaginary", "", _TYPE.format(port="uavcan.pub.power.id")),
    "uavcan.pub.status.type": ("imaginary", "", _TYPE.format(port="uavcan.pub.status.id")),
    "uavcan.pub.dynamics.type": ("imaginary", "", _TYPE.format(port="uavcan.pub.dynamics.id")),
    "uavcan.node.description": ("imaginary", "", "The node's description text; fixed."),
}
