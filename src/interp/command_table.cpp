// The command table. Its order is part of the command language: a typed word
// runs the first entry, in this order, whose keyword it begins, so "p" is
// `procedure`, "e" is `edit`, "ma" is `matchtax` and so on. Entry 0 is only
// chosen for ".run" files; entry 154 is the heading of the macro commands in
// the help listing and can never be typed (command words are letters only).
#include "interp/command_table.h"

#include <cstring>

namespace {

// A row before its layer registers it: the keyword alone.
constexpr CommandEntry row(const char* keyword) { return {keyword, nullptr, 0, 0}; }

// How many times each row was registered, and registrations of a keyword
// the table does not have.
constinit int row_registrations[command_table_entries] = {};
// Registrations run before main, when nothing can be reported conveniently, so a keyword without a
// row is counted here and can be asked for later through unknown_command_registrations.
constinit int unknown_registrations = 0;

}  // namespace

// constinit makes the compiler build the rows as constants, so they exist before any registration
// file's start-up code runs, whatever order those files start in. Without it a late initialisation
// could wipe handlers already filled in. A row's position is its number everywhere, so inserting
// or moving one changes abbreviations as well as indexes. The closing row has a null keyword,
// which is what the loops over the table stop at.
constinit CommandEntry command_table[command_table_entries + 1] = {
    row("run-file"),  // 0
    row("absincl"),  // 1
    row("agroup"),  // 2
    row("alltrees"),  // 3
    row("ancstates"),  // 4
    row("apo"),  // 5
    row("bbreak"),  // 6
    row("beep"),  // 7
    row("best"),  // 8
    row("blength"),  // 9
    row("blocks"),  // 10
    row("break"),  // 11
    row("bsupport"),  // 12
    row("ccode"),  // 13
    row("cdir"),  // 14
    row("change"),  // 15
    row("chkmoves"),  // 16
    row("chomo"),  // 17
    row("ckeep"),  // 18
    row("cls"),  // 19
    row("clbuffer"),  // 20
    row("cnames"),  // 21
    row("collapse"),  // 22
    row("comcomp"),  // 23
    row("condense"),  // 24
    row("constrain"),  // 25
    row("costs"),  // 26
    row("cscores"),  // 27
    row("cstree"),  // 28
    row("dcomp"),  // 29
    row("dmerge"),  // 30
    row("drift"),  // 31
    row("edit"),  // 32
    row("echo"),  // 33
    row("export"),  // 34
    row("exit"),  // 35
    row("fit"),  // 36
    row("fillsank"),  // 37
    row("force"),  // 38
    row("freqdifs"),  // 39
    row("hambaln"),  // 40
    row("help"),  // 41
    row("hold"),  // 42
    row("hybrid"),  // 43
    row("ienum"),  // 44
    row("incltax"),  // 45
    row("info"),  // 46
    row("log"),  // 47
    row("keep"),  // 48
    row("kleex"),  // 49
    row("length"),  // 50
    row("lik"),  // 51
    row("lmark"),  // 52
    row("lmbox"),  // 53
    row("lmrealign"),  // 54
    row("lquote"),  // 55
    row("lset"),  // 56
    row("majority"),  // 57
    row("matchtax"),  // 58
    row("map"),  // 59
    row("minmax"),  // 60
    row("mixtrees"),  // 61
    row("mkmap"),  // 62
    row("mono"),  // 63
    row("mrp"),  // 64
    row("mult"),  // 65
    row("mxram"),  // 66
    row("mxproc"),  // 67
    row("naked"),  // 68
    row("nelsen"),  // 69
    row("nstates"),  // 70
    row("outgroup"),  // 71
    row("procedure"),  // 72
    row("pause"),  // 73
    row("pcrprune"),  // 74
    row("pfijo"),  // 75
    row("kimp"),  // 76
    row("pruncom"),  // 77
    row("prunmajor"),  // 78
    row("prunnelsen"),  // 79
    row("pruntax"),  // 80
    row("prupdn"),  // 81
    row("qcollapse"),  // 82
    row("qnelsen"),  // 83
    row("quote"),  // 84
    row("quit"),  // 85
    row("randtrees"),  // 86
    row("ratchet"),  // 87
    row("rcompl"),  // 88
    row("rdir"),  // 89
    row("rebuild"),  // 90
    row("recons"),  // 91
    row("report"),  // 92
    row("reroot"),  // 93
    row("resample"),  // 94
    row("resols"),  // 95
    row("rfreqs"),  // 96
    row("riddup"),  // 97
    row("rseed"),  // 98
    row("run"),  // 99
    row("save"),  // 100
    row("screen"),  // 101
    row("scores"),  // 102
    row("sectsch"),  // 103
    row("shortread"),  // 104
    row("shpcomp"),  // 105
    row("silent"),  // 106
    row("slfwt"),  // 107
    row("smatrix"),  // 108
    row("sort"),  // 109
    row("sprdiff"),  // 110
    row("subopt"),  // 111
    row("svtxt"),  // 112
    row("tables"),  // 113
    row("taxcode"),  // 114
    row("taxlabels"),  // 115
    row("taxonomy"),  // 116
    row("taxname"),  // 117
    row("tchoose"),  // 118
    row("tcomp"),  // 119
    row("tequal"),  // 120
    row("tfuse"),  // 121
    row("tgroup"),  // 122
    row("timeout"),  // 123
    row("tnodes"),  // 124
    row("tplot"),  // 125
    row("tread"),  // 126
    row("tsave"),  // 127
    row("tshrink"),  // 128
    row("tsize"),  // 129
    row("ttags"),  // 130
    row("tvault"),  // 131
    row("txtsize"),  // 132
    row("tzert"),  // 133
    row("view"),  // 134
    row("vlinks"),  // 135
    row("vversion"),  // 136
    row("warn"),  // 137
    row("watch"),  // 138
    row("wtlinks"),  // 139
    row("xcomp"),  // 140
    row("xgroup"),  // 141
    row("xinact"),  // 142
    row("xlinks"),  // 143
    row("xmult"),  // 144
    row("xperm"),  // 145
    row("xkimp"),  // 146
    row("xread"),  // 147
    row("xwipe"),  // 148
    row("unique"),  // 149
    row("unshared"),  // 150
    row("usminmax"),  // 151
    row("window"),  // 152
    row("zzz"),  // 153
    row("\nMACROS:"),  // 154
    row("bandb"),  // 155
    row("barplot"),  // 156
    row("combine"),  // 157
    row("continue"),  // 158
    row("copytree"),  // 159
    row("chkbreak"),  // 160
    row("cutbranch"),  // 161
    row("else"),  // 162
    row("end"),  // 163
    row("endbranch"),  // 164
    row("endloop"),  // 165
    row("endswap"),  // 166
    row("errmsg"),  // 167
    row("forfiles"),  // 168
    row("getfname"),  // 169
    row("goto"),  // 170
    row("hifile"),  // 171
    row("if"),  // 172
    row("iternucrecs"),  // 173
    row("iterrecs"),  // 174
    row("killfiles"),  // 175
    row("label"),  // 176
    row("loop"),  // 177
    row("macfloat"),  // 178
    row("macro"),  // 179
    row("macreport"),  // 180
    row("macseed"),  // 181
    row("maketable"),  // 182
    row("opendlg"),  // 183
    row("private"),  // 184
    row("progress"),  // 185
    row("recurse"),  // 186
    row("resetswap"),  // 187
    row("resettime"),  // 188
    row("return"),  // 189
    row("safe"),  // 190
    row("set"),  // 191
    row("setarray"),  // 192
    row("setloop"),  // 193
    row("sprit"),  // 194
    row("tbrit"),  // 195
    row("travtree"),  // 196
    row("var"),  // 197
    row("xend"),  // 198
    {nullptr, nullptr, 0, 0},
};

// Looks the row up by name, so the bound follows the table when rows are added before zzz. It has
// to run before closest names are offered, which init_interpreter sees to.
void find_zzz_index() {
  for (int i = 1; command_table[i].keyword != nullptr; ++i) {
    if (std::strcmp(command_table[i].keyword, "zzz") == 0) {
      // Stores the row before zzz: zzz is at 153, so the value is 152, the row of window, and
      // loops use it as an inclusive bound.
      zzz_index = i - 1;
      return;
    }
  }
  // With no such keyword the bound is 0, and a loop from 1 up to it does nothing.
  zzz_index = 0;
}

int command_index_of(CommandHandler handler) {
  // Rows not yet registered hold a null handler, so a null argument would otherwise match the
  // first of them and look like a real answer.
  if (handler == nullptr) return -1;
  // Starts at 0, unlike the lookup of typed words, so the handler of run-file can be found too.
  // When several keywords share a handler the lowest row is returned.
  for (int i = 0; command_table[i].keyword != nullptr; ++i)
    if (command_table[i].handler == handler) return i;
  return -1;
}

// Rows are found by the whole keyword, not by abbreviation: "set" goes to row 191 although "se"
// typed by a user would run sectsch. The order of the list given here therefore has no effect on
// which command a word runs.
void register_commands(std::initializer_list<CommandEntry> commands) {
  for (const CommandEntry& command : commands) {
    int i = 0;
    while (command_table[i].keyword != nullptr && std::strcmp(command_table[i].keyword, command.keyword) != 0) ++i;
    // The search stopped at the closing row. It must not be written to, because its null keyword
    // ends every search of the table and row_registrations has no element for it.
    if (command_table[i].keyword == nullptr) {
      ++unknown_registrations;
      // A bad keyword costs just its own entry; the rest of the list is still registered.
      continue;
    }
    // Counted before the row is filled, so a keyword registered twice shows as 2. The later
    // registration replaces the handler, timing and topics of the earlier one.
    ++row_registrations[i];
    // Three fields are copied and the keyword is left alone, so the table keeps its own string and
    // the per-letter lists of the command loop stay right.
    command_table[i].handler = command.handler;
    command_table[i].timed = command.timed;
    command_table[i].topics = command.topics;
  }
}

// The index is used as given and must lie between 0 and 198. A result of 0 means that no layer
// claimed the row, so its handler is still null.
int command_registrations(int index) { return row_registrations[index]; }

// Anything above 0 means that a registration names a keyword spelled differently from the table,
// or one that has no row.
int unknown_command_registrations() { return unknown_registrations; }
