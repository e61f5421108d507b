// The expression function dcomp of the macro language.
#pragma once

// Reads "[" key [sign] "]" from the input; the counter of the last comparison.
double dcomp_value();
