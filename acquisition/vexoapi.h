#pragma once
// The table of the reconstruction library's calls, so that the reconstruction window can be handed
// recording stand-ins in place of the library's own functions.
#include "platform/vexo/vexo.h"

// The calls of the reconstruction library the reconstruction window makes (the library's own unless a
// test puts recording stand-ins in their place).
struct TVexoApi {
    decltype(&::ver) ver = ::ver;
    decltype(&::errmsg) errmsg = ::errmsg;
    decltype(&::vexo_set_bp_par) set_bp_par = ::vexo_set_bp_par;
    decltype(&::vexo_set_bp_par2) set_bp_par2 = ::vexo_set_bp_par2;
    decltype(&::vexo_set_bp_par3) set_bp_par3 = ::vexo_set_bp_par3;
    decltype(&::vexo_init) init = ::vexo_init;
    decltype(&::vexo_get_sizes) get_sizes = ::vexo_get_sizes;
    decltype(&::vexo_calc_noise) calc_noise = ::vexo_calc_noise;
    decltype(&::vexo_get_flags) get_flags = ::vexo_get_flags;
    decltype(&::vexo_get_preview) get_preview = ::vexo_get_preview;
    decltype(&::vexo_get_sections) get_sections = ::vexo_get_sections;
    decltype(&::vexo_resample) resample = ::vexo_resample;
    decltype(&::vexo_done) done = ::vexo_done;
};
