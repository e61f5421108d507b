// Characters singled out: a report that shows one character saves the
// active flags and leaves only c active; the caller then sets
// char_singled_out, and solo_character_off puts the flags back (also when
// an error, a refused warning or an interruption abandons the report: the
// interpreter calls it through data_hooks.solo_character_off).
#pragma once

inline unsigned char char_singled_out = 0;
void solo_character_on(int c);
void solo_character_off();
