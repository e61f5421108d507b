// Serial homologs ("xlinks *"): characters that repeat one structure, whose
// joint changes beyond a number of joint steps are discounted.
#pragma once
#include <vector>

struct ComplexRecord;
struct LinkRule;

// The statement after "xlinks *": optional "(" states ")", the characters,
// an optional "/" limit, ";".
void read_serial_homologs();
// Checks the serial-homolog rules of complex k and sets their automatic
// limits.
void prepare_serial_homologs(int k);
// The discount (0 or negative) of the change between combinations from and
// to of complex k under a serial-homolog rule; `joint` receives the count
// used for the smallest extra cost.
int serial_discount(const ComplexRecord& rec, int from, int to, const LinkRule& rule, int& joint);
// At a complete combination: each streak state of the rule forms one
// unbroken run along the homologs.
bool streaks_unbroken(const LinkRule& rule);
