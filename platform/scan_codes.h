// The PC keyboard's scan codes: an extended key (ALT-letter, cursor key, function key) reaches
// the door as 0 followed by one of these. The one table for the local keyboard's decoder, the
// sysop's console keys and the caller's cursor keys.
#pragma once

namespace scan_code {

constexpr int shift_tab = 15;

constexpr int alt_q = 16;
constexpr int alt_w = 17;
constexpr int alt_e = 18;
constexpr int alt_r = 19;
constexpr int alt_t = 20;
constexpr int alt_y = 21;
constexpr int alt_u = 22;
constexpr int alt_i = 23;
constexpr int alt_o = 24;
constexpr int alt_p = 25;
constexpr int alt_a = 30;
constexpr int alt_s = 31;
constexpr int alt_d = 32;
constexpr int alt_f = 33;
constexpr int alt_g = 34;
constexpr int alt_h = 35;
constexpr int alt_j = 36;
constexpr int alt_k = 37;
constexpr int alt_l = 38;
constexpr int alt_z = 44;
constexpr int alt_x = 45;
constexpr int alt_c = 46;
constexpr int alt_v = 47;
constexpr int alt_b = 48;
constexpr int alt_n = 49;
constexpr int alt_m = 50;

// ALT with the letters a to z, in the alphabet's order.
constexpr int alt_letters[26] = {alt_a, alt_b, alt_c, alt_d, alt_e, alt_f, alt_g, alt_h, alt_i,
                                 alt_j, alt_k, alt_l, alt_m, alt_n, alt_o, alt_p, alt_q, alt_r,
                                 alt_s, alt_t, alt_u, alt_v, alt_w, alt_x, alt_y, alt_z};

constexpr int f1 = 59;
constexpr int f2 = 60;
constexpr int f3 = 61;
constexpr int f4 = 62;
constexpr int f5 = 63;
constexpr int f6 = 64;
constexpr int f7 = 65;
constexpr int f8 = 66;
constexpr int f9 = 67;
constexpr int f10 = 68;
constexpr int f11 = 133;
constexpr int f12 = 134;

constexpr int home = 71;
constexpr int cursor_up = 72;
constexpr int page_up = 73;
constexpr int cursor_left = 75;
constexpr int cursor_right = 77;
constexpr int end = 79;
constexpr int cursor_down = 80;
constexpr int page_down = 81;
constexpr int insert = 82;
constexpr int del = 83;

// ALT with 1 to 9, then 0, - and =.
constexpr int alt_1 = 120;
constexpr int alt_0 = 129;
constexpr int alt_minus = 130;
constexpr int alt_equals = 131;

}  // namespace scan_code
