// `barplot`: bar plots and heat maps of user arrays in an SVG file of their
// own, built up by repeated calls (open, plot, title, legend, divide, font,
// reset, graph, heatmap, close).
#pragma once

void cmd_barplot();
void print_barplot_help();
// Finishes an open bar-plot file when the program ends.
void finish_barplot_file();
