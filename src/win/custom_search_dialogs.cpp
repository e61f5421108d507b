// The custom ("Vorntek") search dialog and its settings dialogs: the user
// composes a search from sectorial searches, ratchet, drift and fusing on
// working copies of the settings; "Search" writes the copies back and runs
// one command script that sets every option and starts the search.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/collapse.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "interp/timers.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "search/search_state.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "search/xmult.h"
#include "win/analysis_dialogs.h"
#include "win/dialog_fields.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// ---- The state of the dialog ------------------------------------------------------------

struct CustomSearchState {
  // Kept between openings.
  int cs_constraints = 0, cs_replace_trees = 1, cs_keepall = 0, cs_mode = 1;
  // For ratchet, drift and fuse the number is switch and count in one: 0 means off, a positive
  // value is the count written to the script. load_level_dependent sets these six again from
  // xmult_settings at each opening.
  int cs_rss = 0, cs_css = 0, cs_xss = 0, cs_ratchet = 0, cs_drift = 0, cs_fuse = 0;
  // State of the check box while the dialog is open; it becomes cs_constraints only when the
  // search is accepted.
  int cs_constraints_box = 0;
  // The script gets these as first-last+rounds, so the defaults give "xss 10-14+2".
  int cs_xss_first = 10, cs_xss_rounds = 2, cs_xss_even = 0, cs_xss_last = 14;
  // cs_sectors is the master switch over cs_rss, cs_css and cs_xss. Turning it off leaves those
  // three alone, so turning it on again brings the same choice back.
  int cs_sectors = 0, cs_exclude_taxa = 0;
  // Replications of the plain random addition sequences (XmultSettings keeps
  // no field of its own for them).
  int dialog_replications = 10;
  // Working copies, loaded at every opening.
  XmultSettings xm;
  // Copies of auto_collapse_searches and random_seed; they are not written back when a replicate
  // search is being defined.
  int collapse = 0, seed = 1;
  RatchetSettings ratchet;
  int ratchet_iterations = 0;
  DriftSettings drift;
  SectorSettings sectors;
  FuseSettings fuse;
  // cs_level_chosen makes the script carry a level even when level checking is off. cs_level_taxa
  // is the number of taxa typed beside that level, and cs_taxa_selected says that a list of
  // ignored taxa was accepted during this opening.
  int cs_sector_fuse = 0, keepall = 0, cs_taxa_selected = 0, cs_level_chosen = 0, cs_level_taxa = 0;
  int starts_field = 3;  // the starts of SectSearchDB, kept only inside it
};
// The one instance that the main dialog and its settings dialogs share. The settings dialogs write
// to it on their own OK, and Cancel in the main dialog puts the whole of it back from
// cs_at_opening.
CustomSearchState cs;

// In this mode the dialog leaves the random seed, the collapse setting and the selection arrays
// alone, and the script carries no seed.
bool replicate_mode() { return defining_replicate_search != 0; }

// Counts the active taxa. Without a taxon_active array the result is 0, which init_custom_search
// treats like any count below 10 by switching the sectorial searches off.
int cs_search_taxa() {
  int n = 0;
  for (int t = 0; t < ntax; ++t) n += taxon_active && taxon_active[t] ? 1 : 0;
  return n;
}

// Control ids of CustomSearchDB.
constexpr int sectors_box = 619, sectors_settings = 762, ratchet_box = 120, ratchet_button = 121,
              drift_box = 639, drift_button = 760, fuse_box = 640, fuse_settings_button = 761, driven = 759,
              random_addseqs = 648, ram_trees = 650, level_button = 692, reps_edit = 765, reps_spin = 108,
              chk_box = 129, chk_edit = 130, chk_spin = 131, bound_box = 772, bound_edit = 768, bound_spin = 118,
              giveup_box = 134, giveup_edit = 135, giveup_spin = 136, no_upgrade = 788, hits_radio = 770,
              hits_edit = 764, hits_spin = 112, consense_radio = 771, consense_edit = 767, consense_spin = 113,
              factor_edit = 766, factor_spin = 117, exclude_box = 655, addseqs_edit = 649, addseqs_spin = 116,
              seed_edit = 282, seed_spin = 119, constraints_box = 651, replace_box = 773, collapse_box = 122,
              autoconst_box = 123, keepall_box = 126;

// Runs at opening and again after set_initial_level, to bring the global values into the copies.
// Fields it does not touch, such as hits, consense and the two score bounds, keep what the user
// entered, while the ratchet and drift copies are replaced whole.
void load_level_dependent() {
  cs.xm.replications = xmult_settings.replications;
  cs.xm.autoconst = xmult_settings.autoconst;
  cs.cs_rss = xmult_settings.rss;
  cs.cs_css = xmult_settings.css;
  cs.cs_xss = xmult_settings.xss;
  cs.cs_ratchet = xmult_settings.ratchet;
  cs.cs_drift = xmult_settings.drift;
  cs.cs_fuse = xmult_settings.fuse;
  cs.sectors.minsize = sector_settings.minsize;
  cs.sectors.maxsize = sector_settings.maxsize;
  cs.sectors.selection_divisor = sector_settings.selection_divisor;
  cs.sectors.global = sector_settings.global;
  cs.sectors.dglobal = sector_settings.dglobal;
  cs.ratchet = ratchet_settings;
  cs.ratchet_iterations = ratchet_iteration_setting;
  cs.drift = drift_settings;
}

// Fills the working copies from the global settings before any control is drawn. The search mode
// is not loaded: it stays as the last opening left it, apart from the correction below.
void load_custom_search_state(Handle dialog) {
  cs.xm = xmult_settings;
  cs.collapse = auto_collapse_searches;
  cs.seed = random_seed;
  cs.sectors = sector_settings;
  cs.fuse = fuse_settings;
  load_level_dependent();
  cs.cs_sector_fuse = sector_settings.fuse_rounds;
  cs.keepall = cs.xm.keepall;
  // Has to follow load_level_dependent, which fills the three values tested here.
  cs.cs_sectors = cs.cs_rss || cs.cs_css || cs.cs_xss;
  cs.cs_constraints_box = cs.cs_constraints;
  // With no trees in memory, or for a replicate search, there is nothing for mode 3 to start from.
  // A mode 3 left over from an earlier opening becomes 2, so that the disabled radio button is not
  // the chosen one.
  if (ntrees == 0 || replicate_mode()) {
    enable_item(dialog, ram_trees, false);
    if (cs.cs_mode == 3) cs.cs_mode = 2;
  }
  // A search that starts from the trees in memory must not discard them first.
  if (cs.cs_mode == 3) cs.cs_replace_trees = 0;
  cs.cs_level_chosen = 0;
}

// A negative value means that no bound is set and leaves the field cleared; 0 is a real bound and
// is shown.
void show_score_field(Handle dialog, int edit, int spin, double value, bool enabled) {
  if (!enabled || value < 0) {
    clear_spin(dialog, edit, spin);
    return;
  }
  // With kimp_on unset the score is a whole number on a spin from 0 to 32767. With it set the
  // score goes in as text and the spin is disabled, which leaves typing as the way to change it.
  if (!kimp_on) {
    set_spin(dialog, edit, spin, 0, 32767, static_cast<int>(value));
  } else {
    enable_item(dialog, edit, true);
    set_item_text(dialog, edit, score_text(value));
    enable_item(dialog, spin, false);
  }
}

// Draws the controls from cs without reading them first. A caller reacting to a click must call
// read_custom_search_controls beforehand, or numbers just typed are overwritten by the older ones
// in cs. It also corrects cs where a choice is impossible in the current mode.
void refresh_custom_search_controls(Handle dialog) {
  const int mode = cs.cs_mode;
  set_check(dialog, sectors_box, cs.cs_sectors);
  set_check(dialog, ratchet_box, cs.cs_ratchet != 0);
  set_check(dialog, drift_box, cs.cs_drift != 0);
  set_check(dialog, fuse_box, cs.cs_fuse != 0);
  for (int id : {driven, random_addseqs, ram_trees}) set_check(dialog, id, id == (mode == 1 ? driven : mode == 2 ? random_addseqs : ram_trees));
  // Without a constraint_lock the box can't stay ticked, so the state is cleared as well as the
  // control disabled; otherwise the search would be stored with constraints on.
  if (!constraint_lock) {
    cs.cs_constraints_box = 0;
    enable_item(dialog, constraints_box, false);
  }
  set_check(dialog, constraints_box, cs.cs_constraints_box != 0);
  enable_item(dialog, replace_box, mode != 3);
  set_check(dialog, replace_box, cs.cs_replace_trees != 0);
  // This changes the copy itself, so auto-constraining stays off when the user goes back to
  // another mode and has to be ticked again.
  if (mode == 3) cs.xm.autoconst = 0;
  enable_item(dialog, autoconst_box, mode != 3);
  set_check(dialog, autoconst_box, cs.xm.autoconst != 0);
  enable_item(dialog, keepall_box, mode == 2);
  set_check(dialog, keepall_box, cs.keepall != 0);
  set_check(dialog, collapse_box, cs.collapse != 0);
  const bool driven_mode = mode == 1;
  // These belong to the driven search alone. The number fields below are cleared in the other
  // modes, and since read_custom_search_controls skips empty fields, their values in cs survive a
  // change of mode.
  enable_items(dialog, {level_button, chk_box, bound_box, giveup_box, no_upgrade, hits_radio, consense_radio}, driven_mode);
  if (driven_mode) set_spin(dialog, reps_edit, reps_spin, 1, 100, cs.xm.replications);
  else clear_spin(dialog, reps_edit, reps_spin);
  set_check(dialog, chk_box, cs.xm.chklevel != 0);
  if (driven_mode && cs.xm.chklevel) set_spin(dialog, chk_edit, chk_spin, 1, 100, cs.xm.chklevel);
  else clear_spin(dialog, chk_edit, chk_spin);
  // The test is >= 0 because -1 stands for no bound, so a bound of 0 still shows as ticked.
  set_check(dialog, bound_box, cs.xm.targetscore >= 0);
  show_score_field(dialog, bound_edit, bound_spin, cs.xm.targetscore, driven_mode);
  set_check(dialog, giveup_box, cs.xm.giveupscore >= 0);
  show_score_field(dialog, giveup_edit, giveup_spin, cs.xm.giveupscore, driven_mode);
  set_check(dialog, no_upgrade, !cs.xm.update);
  set_check(dialog, hits_radio, cs.xm.consense == 0);
  set_check(dialog, consense_radio, cs.xm.consense != 0);
  // Hits and consensus exclude each other: a consense of 0 opens the hits field, and any other
  // value closes it and opens the consensus number and its factor.
  if (driven_mode && cs.xm.consense == 0) set_spin(dialog, hits_edit, hits_spin, 1, 1000, cs.xm.hits);
  else clear_spin(dialog, hits_edit, hits_spin);
  if (driven_mode && cs.xm.consense) {
    set_spin(dialog, consense_edit, consense_spin, 1, 10, cs.xm.consense);
    set_spin(dialog, factor_edit, factor_spin, 10, 100, cs.xm.confactor);
  } else {
    clear_spin(dialog, consense_edit, consense_spin);
    clear_spin(dialog, factor_edit, factor_spin);
  }
  enable_item(dialog, exclude_box, driven_mode && cs.xm.consense != 0);
  set_check(dialog, exclude_box, cs.cs_exclude_taxa != 0);
  if (mode == 2) set_spin(dialog, addseqs_edit, addseqs_spin, 1, 1000, cs.dialog_replications);
  else clear_spin(dialog, addseqs_edit, addseqs_spin);
}

// Carries typed numbers from the controls into cs, taking just the fields of the current mode. An
// empty field leaves the old value, so clearing a number and pressing Search uses the one before
// it.
void read_custom_search_controls(Handle dialog) {
  if (cs.cs_mode == 1) {
    if (!field_empty(dialog, reps_edit)) cs.xm.replications = field_int(dialog, reps_edit);
    if (is_checked(dialog, chk_box) || !field_empty(dialog, chk_edit))
      if (!field_empty(dialog, chk_edit)) cs.xm.chklevel = field_int(dialog, chk_edit);
    if (!field_empty(dialog, bound_edit)) cs.xm.targetscore = field_real(dialog, bound_edit);
    if (!field_empty(dialog, giveup_edit)) cs.xm.giveupscore = field_real(dialog, giveup_edit);
    // The consensus fields come first, so hits is read only when consense is 0 and the consensus
    // field is empty.
    if (cs.xm.consense || !field_empty(dialog, consense_edit)) {
      if (!field_empty(dialog, consense_edit)) cs.xm.consense = field_int(dialog, consense_edit);
      if (!field_empty(dialog, factor_edit)) cs.xm.confactor = field_int(dialog, factor_edit);
    } else if (!field_empty(dialog, hits_edit)) {
      cs.xm.hits = field_int(dialog, hits_edit);
    }
  } else if (cs.cs_mode == 2 && !field_empty(dialog, addseqs_edit)) {
    cs.dialog_replications = field_int(dialog, addseqs_edit);
  }
  // The seed field is cleared at opening for a replicate search, and the seed is not taken from it
  // in that case.
  if (!replicate_mode() && !field_empty(dialog, seed_edit)) cs.seed = field_int(dialog, seed_edit);
}

// The settings that the script does not carry are written back directly.
void store_custom_search_state(Handle dialog) {
  // The fields are read first and the box tests further down come after, so an unticked box wins
  // over a number still standing in its field: a bound ends as -1 and the level check as 0.
  read_custom_search_controls(dialog);
  cs.cs_constraints = cs.cs_constraints_box;
  // The script looks at xm.rss, xm.css and xm.xss and not at the master switch, so with sectors
  // off all three must be 0 here.
  if (cs.cs_sectors) {
    cs.xm.rss = cs.cs_rss;
    cs.xm.css = cs.cs_css;
    cs.xm.xss = cs.cs_xss;
  } else {
    cs.xm.rss = cs.xm.css = cs.xm.xss = 0;
  }
  // The count goes to two places because the script writes it twice, once in the drift options and
  // once in the xm options. Ratchet on the next line works the same way.
  cs.xm.drift = cs.drift.iterations = cs.cs_drift;
  cs.xm.ratchet = cs.ratchet_iterations = cs.cs_ratchet;
  cs.xm.fuse = cs.cs_fuse;
  if (!is_checked(dialog, bound_box)) cs.xm.targetscore = -1.0;
  if (!is_checked(dialog, giveup_box)) cs.xm.giveupscore = -1.0;
  if (!is_checked(dialog, chk_box)) cs.xm.chklevel = 0;
  cs.xm.keepall = cs.keepall;
  // From here on the copies become the global settings. This must happen before
  // build_custom_search_script, which reads these globals and takes only the dialog's own choices
  // from cs.
  xmult_settings = cs.xm;
  if (!replicate_mode()) auto_collapse_searches = cs.collapse;
  ratchet_settings = cs.ratchet;
  ratchet_iteration_setting = cs.ratchet_iterations;
  drift_settings = cs.drift;
  sector_settings = cs.sectors;
  // Has to come after the whole copy above, which would otherwise put back the fuse rounds loaded
  // at opening.
  sector_settings.fuse_rounds = cs.cs_sector_fuse;
  fuse_settings = cs.fuse;
  if (!replicate_mode()) random_seed = cs.seed;
}

// Builds the script in two stages: first the commands that set options, then those that start the
// search. Modes 1 and 2 end with an xm command; mode 3 runs each chosen algorithm by itself. The
// globals must already hold the dialog's values, so store_custom_search_state goes first.
std::string build_custom_search_script() {
  const XmultSettings& x = xmult_settings;
  const SectorSettings& s = sector_settings;
  const FuseSettings& f = fuse_settings;
  const RatchetSettings& r = ratchet_settings;
  const DriftSettings& d = drift_settings;
  // Reused for each formatted piece, so a piece has to be appended to text before the next one is
  // printed.
  char part[512];
  std::string text = cs.cs_constraints ? "const=;" : "const-;";
  if (!replicate_mode()) {
    std::snprintf(part, sizeof part, "rseed%i;", random_seed);
    text += part;
  }
  // Replacing is also tested against the mode, since mode 3 needs the trees that keep0 would
  // remove.
  if (cs.cs_replace_trees && cs.cs_mode != 3) text += "keep0 ;\n";
  // One status interval other than 0 is enough to ask for the verbose form.
  text += status_every_secs || status_every_reps || status_every_trees ? "xm:verb " : "xm:noverb ";
  // Joins the next piece: "no" and "keep;" make "nokeep;".
  if (!cs.keepall) text += "no";
  text += "keep;";
  // Words and numbers follow each other without spaces, the next word ending the number. For
  // example 10 iterations with factors 4 and 4 begin "rat:it10up4down4".
  std::snprintf(part, sizeof part, "rat:it%iup%idown%iau%inum%igive%i", ratchet_iteration_setting, r.upfactor,
                r.downfactor, r.autoconst, r.numsubs, r.giveup);
  text += part;
  text += r.equals ? "equa;" : "noeq;";
  std::snprintf(part, sizeof part, "dri:it%ifit%.2frfi%.2faut%inum%igive%ixfa%.2f", d.iterations, d.fitdiff, d.rfitdiff,
                d.autoconst, d.numsubs, d.giveup, d.xfactor);
  text += part;
  text += d.equals ? "equa;" : "noeq;";
  // The sector options are left out when no kind of sectorial search is on.
  if (x.rss || x.css || x.xss) {
    // The value after "self" is the complement of selection_divisor, the same figure the random
    // sector dialog shows: a divisor of 60 gives "self40".
    std::snprintf(part, sizeof part, "sec:minsi%imaxsi%iself%iincr75minfo%igod%idrift%iglob%idglob%irou%i", s.minsize,
                  s.maxsize, 100 - s.selection_divisor, s.minfork, s.godrift, s.drift_cycles, s.global, s.dglobal,
                  s.css_rounds);
    text += part;
    std::snprintf(part, sizeof part, "xss %i-%i+%i", cs.cs_xss_first, cs.cs_xss_last, cs.cs_xss_rounds);
    text += part;
    text += cs.cs_xss_even ? "xev " : "noxev ";
    // The fuse rounds act as a switch too: 3 rounds give "gocom1fuse3", and 0 gives "gocom0fuse0",
    // so that a value set earlier does not stay in force.
    if (cs.cs_sector_fuse) {
      std::snprintf(part, sizeof part, "gocom1fuse%i", cs.cs_sector_fuse);
      text += part;
    } else {
      text += "gocom0fuse0";
    }
    text += s.equals ? "eq;\n" : "noeq;\n";
  }
  std::snprintf(part, sizeof part, "tf:rou%iminf%i", f.rounds, f.minfork);
  text += part;
  text += f.beststart ? "best " : "nobest ";
  text += f.keepall ? "ke " : "nok ";
  text += f.choose ? "choo " : "nochoo ";
  text += f.swap ? "swap;\n" : "noswap;\n";
  // One choice sets both options, autoc and xmix, and both remaining modes append it to their xm
  // command.
  const char* autoconst = x.autoconst ? "autoc 1 xmix;" : "noautoc noxmix;";
  // No xm command is written here. The chosen algorithms run one after another on the trees in
  // memory: sectors, ratchet, drift, and fusing last, so that it works on what the others left.
  if (cs.cs_mode == 3) {
    if (x.css) text += "sec = css ; ";
    if (x.rss) text += "sec = rss ;";
    if (x.xss) text += "sec = xss ; ";
    if (x.ratchet) text += "rat;";
    if (x.drift) text += "dri;";
    if (x.fuse) {
      // The rounds come from the dialog's fuse count and not from the rounds in fuse_settings
      // written above.
      std::snprintf(part, sizeof part, "tf=rounds %i;\n", x.fuse);
      text += part;
    }
    return text;
  }
  // Options of the driven search are given fixed values here (one hit, no target, no give-up
  // score, no level check), so that settings left from a driven search do not steer this one. The
  // replications come from the dialog's own field.
  if (cs.cs_mode == 2) {
    std::snprintf(part, sizeof part, "xm:rep%ihit1nota nogive fuse%idri%ichk0 rat%i", cs.dialog_replications, x.fuse,
                  x.drift, x.ratchet);
    text += part;
    text += x.rss ? "rss " : "norss ";
    text += x.css ? "css " : "nocss ";
    text += x.xss ? "xss " : "noxss ";
    text += autoconst;
    text += "xm;\n";
    return text;
  }
  text += "xm:";
  if (x.chklevel == 0) text += "nochk ";
  // The level is needed when the user chose one or when checking is on, since the check steps from
  // it. A level of 3 checked every 3 gives "lev3.000chk+0.25 3".
  if (cs.cs_level_chosen || x.chklevel) {
    std::snprintf(part, sizeof part, "lev%.3f", x.level);
    text += part;
    if (x.chklevel) {
      std::snprintf(part, sizeof part, "chk+0.25 %i", x.chklevel);
      text += part;
    }
  }
  std::snprintf(part, sizeof part, "rep%ifuse%idri%i", x.replications, x.fuse, x.drift);
  text += part;
  text += x.rss ? "rss " : "norss ";
  text += x.css ? "css \n" : "nocss \n";
  text += x.xss ? "xss " : "noxss ";
  text += x.multiply ? "mult " : "nomult ";
  text += x.dumpfuse ? "dump " : "nodump ";
  // Both branches fill part, so the append after them serves either one. The score pairs below
  // work the same way.
  if (x.consense) std::snprintf(part, sizeof part, "conse%iconf%iconba%i", x.consense, x.confactor, x.conbase);
  else std::snprintf(part, sizeof part, "noconse hit %i", x.hits);
  text += part;
  if (x.giveupscore >= 0) std::snprintf(part, sizeof part, "give %.5f ", x.giveupscore);
  else std::snprintf(part, sizeof part, "nogive ");
  text += part;
  if (x.targetscore >= 0) std::snprintf(part, sizeof part, "targ %.5f ", x.targetscore);
  else std::snprintf(part, sizeof part, "notarg ");
  text += part;
  text += x.update ? "upda " : "noupda ";
  text += autoconst;
  // The "/" list takes its taxa from the scope, so this form is written under the same condition
  // that makes run_custom_search_script run the text as a scoped action.
  text += cs.cs_taxa_selected && cs.cs_exclude_taxa ? "xm = / ; " : "xm;\n";
  return text;
}

// ---- The settings dialogs ---------------------------------------------------------------

// The field's number, or the value kept when the field is empty.
int field_or(Handle dialog, int id, int kept) { return field_empty(dialog, id) ? kept : field_int(dialog, id); }

// Sets a spin field and, when accel2 is not 0, its acceleration. Leaving accel2 out keeps the
// acceleration the control already has.
void spin(Handle dialog, int edit, int updown, int low, int high, int value, int accel2 = 0, int accel3 = 0) {
  set_spin(dialog, edit, updown, low, high, value);
  if (accel2) set_spin_accel(dialog_item(dialog, updown), accel2, accel3);
}

// Holds the ticks of SectSearchDB until OK, so that Cancel leaves the choices in cs as they were.
struct SectorDialogValues {
  int rss, css, xss, equals;
};
// Outlives a single call because the dialog procedure is entered anew for each message.
SectorDialogValues sector_values;

// Keeps the size named in the three labels in step with field 106. While that field is empty, for
// instance between deleting and retyping, the stored godrift is shown instead.
void write_sector_labels(Handle dialog) {
  const int godrift = field_or(dialog, 106, cs.sectors.godrift);
  char text[96];
  std::snprintf(text, sizeof text, "Changes in sectors of size below %i", godrift);
  set_item_text(dialog, 113, text);
  std::snprintf(text, sizeof text, "Changes in sectors of size above %i", godrift);
  set_item_text(dialog, 116, text);
  std::snprintf(text, sizeof text, "...below %i, use", godrift);
  set_item_text(dialog, 126, text);
}

long long SectRSSParamsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The dialog shows the complement of the stored divisor, and OK turns it back: a stored 60
    // appears as 40, and 40 is stored as 60. Both directions are held to 1 to 99, so a stored 0
    // appears as 99.
    int factor = 100 - cs.sectors.selection_divisor;
    factor = std::max(1, std::min(99, factor));
    spin(dialog, 621, 110, 1, 99, factor, 5, 5);
    spin(dialog, 622, 109, 1, ntax / 2, cs.sectors.minsize, 5, 10);
    spin(dialog, 111, 112, 1, ntax / 2, cs.sectors.maxsize, 10, 50);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    cs.sectors.selection_divisor = std::max(1, std::min(99, 100 - field_int(dialog, 621)));
    cs.sectors.minsize = field_int(dialog, 622);
    cs.sectors.maxsize = field_int(dialog, 111);
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// Works straight on cs.sectors: opening fills the fields from it, and OK writes both numbers back.
// They reach sector_settings only when the main dialog's search is accepted.
long long SectCSSParamsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    spin(dialog, 779, 110, 1, 100, cs.sectors.css_rounds);
    spin(dialog, 780, 109, 3, ntax / 2, cs.sectors.minfork);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    cs.sectors.css_rounds = field_int(dialog, 779);
    cs.sectors.minfork = field_int(dialog, 780);
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

long long SectXSSParamsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // The tick has to last from one message to the next and is copied to cs only on OK; each opening
  // loads it again.
  static int even = 0;
  if (message == msg_init_dialog) {
    spin(dialog, 621, 110, 2, 32, cs.cs_xss_first, 5, 5);
    spin(dialog, 622, 109, 1, 1000, cs.cs_xss_rounds, 5, 10);
    spin(dialog, 116, 117, 2, 32, cs.cs_xss_last);
    even = cs.cs_xss_even;
    set_check(dialog, 114, even != 0);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == 114) {
    even = !even;
  } else if (wparam == id_ok) {
    cs.cs_xss_first = field_int(dialog, 621);
    cs.cs_xss_rounds = field_int(dialog, 622);
    cs.cs_xss_last = field_int(dialog, 116);
    cs.cs_xss_even = even;
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// Ticks are collected in sector_values and numbers stay in their fields until OK, which moves both
// into cs. The main dialog redraws its boxes after this one closes.
long long SectSearchDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  SectorDialogValues& v = sector_values;
  if (message == msg_init_dialog) {
    v = {cs.cs_rss, cs.cs_css, cs.cs_xss, cs.sectors.equals};
    cs.cs_sector_fuse = sector_settings.fuse_rounds;
    set_check(dialog, 626, v.rss != 0);
    set_check(dialog, 627, v.css != 0);
    set_check(dialog, 133, v.xss != 0);
    set_check(dialog, 117, v.equals != 0);
    // The upper end never falls below the lower one: with 12 active taxa half is 6, and the range
    // becomes 10 to 10.
    spin(dialog, 106, 107, 10, std::max(10, cs_search_taxa() / 2), cs.sectors.godrift);
    spin(dialog, 119, 120, 1, 1000, cs.sectors.drift_cycles);
    spin(dialog, 110, 111, 1, 100, cs.sectors.global);
    spin(dialog, 114, 115, 1, 100, cs.sectors.dglobal);
    spin(dialog, 127, 128, 1, 1000, cs.starts_field);
    spin(dialog, 130, 131, 0, 100, cs.cs_sector_fuse);
    write_sector_labels(dialog);
    return 1;
  }
  // A move of a spin arrives as a scroll message, so the labels are rewritten here as well as
  // after typing.
  if (message == msg_vscroll) {
    write_sector_labels(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case 106:
      if (lparam == notify_edit_change) write_sector_labels(dialog);
      break;
    case 626: v.rss = !v.rss; break;
    case 627: v.css = !v.css; break;
    case 133: v.xss = !v.xss; break;
    case 117: v.equals = !v.equals; break;
    // Each of these three dialogs writes to cs on its own OK. Cancel in this dialog therefore
    // keeps their changes, while Cancel in the main dialog undoes them through cs_at_opening.
    case 630: dialog_box("SectRSSParamsDB", dialog, SectRSSParamsDB_proc); break;
    case 631: dialog_box("SectCSSParamsDB", dialog, SectCSSParamsDB_proc); break;
    case 134: dialog_box("SectXSSParamsDB", dialog, SectXSSParamsDB_proc); break;
    case id_ok:
      cs.cs_rss = v.rss;
      cs.cs_css = v.css;
      cs.cs_xss = v.xss;
      cs.sectors.equals = v.equals;
      cs.sectors.godrift = field_int(dialog, 106);
      cs.sectors.drift_cycles = field_int(dialog, 119);
      cs.sectors.global = field_int(dialog, 110);
      cs.sectors.dglobal = field_int(dialog, 114);
      cs.cs_sector_fuse = field_int(dialog, 130);
      cs.starts_field = field_int(dialog, 127);
      end_dialog(dialog, 1);
      break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// Edits cs.ratchet in place on OK, with the tick held in a static until then because each message
// is a separate call.
long long RatchetParmsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  static int equals = 0;
  RatchetSettings& r = cs.ratchet;
  if (message == msg_init_dialog) {
    spin(dialog, 633, 118, 1, 1000, r.numsubs, 5, 10);
    // A stored giveup of 0 is shown as 100, and OK turns 100 back into 0. Both conversions must be
    // changed together.
    spin(dialog, 120, 121, 0, 100, r.giveup == 0 ? 100 : r.giveup, 5, 10);
    spin(dialog, 106, 107, 0, 50, r.upfactor, 5, 5);
    spin(dialog, 109, 110, 0, 50, r.downfactor, 5, 5);
    spin(dialog, 634, 124, 1, 10000, cs.cs_ratchet, 10, 50);
    spin(dialog, 635, 126, 0, 1000, r.autoconst, 5, 10);
    equals = r.equals;
    set_check(dialog, 129, equals != 0);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == 129) {
    equals = !equals;
  } else if (wparam == id_ok) {
    r.numsubs = field_int(dialog, 633);
    r.giveup = field_int(dialog, 120);
    if (r.giveup == 100) r.giveup = 0;
    r.upfactor = field_int(dialog, 106);
    r.downfactor = field_int(dialog, 109);
    // The iterations go to cs_ratchet, which is also the on switch. With a spin that starts at 1,
    // accepting these settings turns the ratchet on even if its box was not ticked.
    cs.cs_ratchet = field_int(dialog, 634);
    r.autoconst = field_int(dialog, 635);
    r.equals = equals;
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// Follows the ratchet dialog, including the giveup that is stored as 0 and shown as 100. Its
// iteration field does allow 0, which leaves drifting off.
long long DriftParamsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  static int skip_optimal = 0;
  DriftSettings& d = cs.drift;
  if (message == msg_init_dialog) {
    spin(dialog, 633, 109, 1, 1000, d.numsubs, 5, 10);
    spin(dialog, 115, 116, 10, 100, d.giveup == 0 ? 100 : d.giveup, 5, 10);
    spin(dialog, 637, 110, 0, 100, static_cast<int>(d.fitdiff), 5, 10);
    // A fractional fit difference (implied weights) shows whole, so that OK
    // gives it back as it was.
    if (d.fitdiff != std::floor(d.fitdiff)) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", d.fitdiff);
      set_item_text(dialog, 637, text);
    }
    // Hundredths and tenths counted without the binary fraction's shortfall
    // (0.29 x 100 is 28.999...).
    spin(dialog, 112, 113, 0, 100, static_cast<int>(d.rfitdiff * 100 + 1e-6), 5, 10);
    // xfactor is edited in tenths: 3.0 shows as 30, and OK multiplies 30 by 0.1 again.
    spin(dialog, 638, 111, 0, 100, static_cast<int>(d.xfactor * 10 + 1e-6), 1, 1);
    spin(dialog, 634, 108, 0, 10000, cs.cs_drift, 10, 50);
    spin(dialog, 635, 107, 0, 1000, d.autoconst, 5, 10);
    // The box says the opposite of the setting: ticked means equals is 0. OK inverts it again.
    skip_optimal = d.equals == 0;
    set_check(dialog, 122, skip_optimal != 0);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == 122) {
    skip_optimal = !skip_optimal;
  } else if (wparam == id_ok) {
    d.numsubs = field_int(dialog, 633);
    d.giveup = field_int(dialog, 115);
    if (d.giveup == 100) d.giveup = 0;
    // Read as a real number so that a fraction survives, and skipped when empty, which keeps the
    // old difference.
    if (!field_empty(dialog, 637)) d.fitdiff = field_real(dialog, 637);
    d.rfitdiff = field_int(dialog, 112) * 0.01;
    d.xfactor = field_int(dialog, 638) * 0.1;
    cs.cs_drift = field_int(dialog, 634);
    d.autoconst = field_int(dialog, 635);
    d.equals = skip_optimal ? 0 : 1;
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// Edits two groups of settings: the exchange options of cs.fuse, held in local, and the three
// xmult options, held in their own statics. Nothing reaches cs before OK.
long long TFParamsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  static FuseSettings local;
  static int multiply = 0, dumpfuse = 0, gfuse = 0;
  if (message == msg_init_dialog) {
    local = cs.fuse;
    multiply = cs.xm.multiply;
    dumpfuse = cs.xm.dumpfuse;
    gfuse = cs.xm.gfuse;
    // With fusing switched off the field offers the count from xmult_settings instead of 0.
    spin(dialog, 642, 107, 1, 100, cs.cs_fuse ? cs.cs_fuse : xmult_settings.fuse, 5, 5);
    set_check(dialog, 645, local.equals != 0);
    set_check(dialog, 108, local.swap != 0);
    set_check(dialog, 109, local.beststart != 0);
    set_check(dialog, 110, local.choose != 0);
    if (cs.cs_mode == 1) {
      set_check(dialog, 111, multiply != 0);
      set_check(dialog, 112, dumpfuse != 0);
      set_check(dialog, 113, gfuse != 0);
      if (gfuse) spin(dialog, 114, 115, 1, 100, gfuse);
      else clear_spin(dialog, 114, 115);
    } else {
      // These three options belong to the driven search. In the other modes they are zeroed as
      // well as disabled, so OK writes zeros to cs.xm.
      multiply = dumpfuse = gfuse = 0;
      for (int id : {111, 112, 113}) {
        set_check(dialog, id, false);
        enable_item(dialog, id, false);
      }
      clear_spin(dialog, 114, 115);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case 645: local.equals = !local.equals; break;
    case 108: local.swap = !local.swap; break;
    case 109: local.beststart = !local.beststart; break;
    case 110: local.choose = !local.choose; break;
    case 111: multiply = !multiply; break;
    case 112: dumpfuse = !dumpfuse; break;
    case 113:
      // Switching on brings back the interval in cs.xm, or 3 when there is none; switching off
      // clears the field.
      if (gfuse == 0) {
        gfuse = cs.xm.gfuse ? cs.xm.gfuse : 3;
        spin(dialog, 114, 115, 1, 100, gfuse);
      } else {
        gfuse = 0;
        clear_spin(dialog, 114, 115);
      }
      break;
    case id_ok:
      cs.cs_fuse = field_int(dialog, 642);
      // The flags are copied one by one, which leaves the other members of cs.fuse, such as rounds
      // and minfork, as loaded.
      cs.fuse.equals = local.equals;
      cs.fuse.beststart = local.beststart;
      cs.fuse.swap = local.swap;
      cs.fuse.choose = local.choose;
      cs.xm.multiply = multiply;
      cs.xm.dumpfuse = dumpfuse;
      // The field is read only while the option is on, because it is cleared when off.
      cs.xm.gfuse = gfuse ? field_int(dialog, 114) : 0;
      end_dialog(dialog, 1);
      break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// Serves both the main dialog's level button and the menu. Unlike the other settings dialogs it
// writes the level directly to xmult_settings, where both callers pick it up after OK.
long long AutoSetSearchDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    spin(dialog, 111, 112, 4, 10000, ntax);
    // The level is edited in tenths, and the added 0.5 rounds to the nearest: 3.2 gives 32.5,
    // shown as 32, which OK turns back into 3.2.
    spin(dialog, 607, 113, 0, 99, static_cast<int>(xmult_settings.level * 10 + 0.5));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    const int taxa = field_int(dialog, 111);
    // Entries below 4 and text that does not begin with a digit are refused. The dialog then stays
    // open, since end_dialog is not reached.
    if (taxa > 3 && field_starts_with_digit(dialog, 111)) {
      xmult_settings.level = field_int(dialog, 607) * 0.1;
      cs.cs_level_chosen = 1;
      cs.cs_level_taxa = taxa;
      end_dialog(dialog, 1);
    } else {
      beep_if_enabled();
      message_box("Must set number of taxa to 4 or more", "ERROR", BoxButtons::ok, BoxIcon::error);
    }
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// The menu's search level: the dialog, then the level set.
long long menu_search_level_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  long long result = AutoSetSearchDB_proc(dialog, message, wparam, lparam);
  // OK alone is not enough: a refused number of taxa leaves the dialog open, and the command must
  // not run then. Level 3.2 for 50 taxa is sent as "xmu:lev3.200000 50;".
  if (message == msg_command && wparam == id_ok && dialog_ended(dialog))
    DOQOR("xmu:lev%f %i;", xmult_settings.level, cs.cs_level_taxa);
  return result;
}

// ---- CustomSearchDB ---------------------------------------------------------------------

CustomSearchState cs_at_opening;

// Prepares the copies and controls of a new opening. If the selection arrays can't be allocated
// the window is destroyed before cs is touched, and the result is false.
bool init_custom_search(Handle dialog) {
  if (!replicate_mode() && !alloc_selection_arrays()) {
    destroy_window(dialog);
    return false;
  }
  // Taken before loading, so that Cancel brings back cs exactly as it was before this opening,
  // including the mode.
  cs_at_opening = cs;
  load_custom_search_state(dialog);
  if (replicate_mode()) {
    cs.xm.consense = 0;
    enable_item(dialog, consense_radio, false);
  }
  refresh_custom_search_controls(dialog);
  // Comes after the refresh, which does not handle the seed field.
  if (replicate_mode()) clear_spin(dialog, seed_edit, seed_spin);
  else spin(dialog, seed_edit, seed_spin, 0, 32767, cs.seed, 10, 10);
  for (auto [updown, a, b] : {std::tuple{chk_spin, 5, 5}, {bound_spin, 10, 10}, {giveup_spin, 10, 10},
                              {reps_spin, 10, 10}, {consense_spin, 10, 1}, {factor_spin, 5, 10}})
    set_spin_accel(dialog_item(dialog, updown), a, b);
  // Done after the refresh, so the box has to be cleared by hand along with the state. With 9
  // active taxa, for example, neither the box nor its settings button can be used.
  if (cs_search_taxa() < 10) {
    cs.cs_sectors = 0;
    set_check(dialog, sectors_box, false);
    enable_items(dialog, {sectors_box, sectors_settings}, false);
  }
  if (replicate_mode()) set_item_text(dialog, id_ok, "Ready");
  // A list accepted in an earlier opening does not count for this one.
  cs.cs_taxa_selected = 0;
  set_focus(dialog_item(dialog, id_ok));
  return true;
}

// Flips a count that doubles as a switch. Switching on takes the global setting, or the fallback
// when that is 0: a ratchet with no setting starts at 10. The controls are read first so that the
// refresh does not lose typed numbers.
void toggle_algorithm(Handle dialog, int& value, int setting, int fallback, bool refresh) {
  read_custom_search_controls(dialog);
  value = value ? 0 : (setting ? setting : fallback);
  if (refresh) refresh_custom_search_controls(dialog);
}

// Unticking just drops the exclusion. Ticking opens the taxon lists, and the box stays on only if
// they are accepted.
void exclude_taxa(Handle dialog) {
  if (cs.cs_exclude_taxa) {
    cs.cs_exclude_taxa = 0;
    set_check(dialog, exclude_box, false);
    return;
  }
  // The scope holds the taxa that the "/" list of xmult leaves out of the
  // consensus: those start on the ignored side.
  set_selection_lists("Taxa to Use", "Taxa to Ignore", taxon_names, ntax);
  // Flag 1 is the side of the taxa to use, the opposite of the scope, so a taxon in the scope gets
  // 0. The loop after the dialog inverts it again. Without a scope array each taxon starts as
  // used.
  for (int t = 0; t < ntax; ++t) selection.flags[static_cast<size_t>(t)] = scope_taxa && scope_taxa[t] ? 0 : 1;
  if (!open_selection_dialog(dialog)) {
    cs.cs_exclude_taxa = 0;
    set_check(dialog, exclude_box, false);
    return;
  }
  // The ignored taxa are the ones left out of the consensus.
  for (int t = 0; t < ntax && scope_taxa; ++t) scope_taxa[t] = selection.flags[static_cast<size_t>(t)] == 1 ? 0 : 1;
  cs.cs_exclude_taxa = cs.cs_taxa_selected = 1;
  set_check(dialog, exclude_box, true);
}

// Order matters here: typed numbers are read, the dialog stores the level, the level is applied to
// the global settings, and only then are the copies reloaded and drawn. Reloading earlier would
// show the values of the old level.
void set_initial_level(Handle dialog) {
  read_custom_search_controls(dialog);
  if (dialog_box("AutoSetSearchDB", dialog, AutoSetSearchDB_proc) != 1) return;
  DOQOR("xm:level %.2f %i;", xmult_settings.level, cs.cs_level_taxa);
  search_level_params(xmult_settings.level, cs.cs_level_taxa);
  load_level_dependent();
  // The reload may have changed which sectorial searches are on, so the master switch is worked
  // out again.
  cs.cs_sectors = cs.cs_rss || cs.cs_css || cs.cs_xss;
  refresh_custom_search_controls(dialog);
}

// Both refusals come before anything is stored or freed, so the dialog stays open with its copies
// intact and the user can correct the choice.
void search_from_dialog(Handle dialog) {
  if (cs.cs_mode == 3 && cs.cs_sectors && cs.cs_css && !cs.cs_constraints_box) {
    beep_if_enabled();
    message_box("Constraint sectorial searches on\nRAM trees require constraints ON", "Error", BoxButtons::ok,
                BoxIcon::error);
    return;
  }
  // The master switch can be on while all three kinds are off, because they are chosen in another
  // dialog.
  if (cs.cs_sectors && !cs.cs_rss && !cs.cs_css && !cs.cs_xss) {
    beep_if_enabled();
    message_box("Must specify RSS, CSS, or XSS", "Error", BoxButtons::ok, BoxIcon::error);
    return;
  }
  preview_tag_editing = 0;
  clear_node_marks();
  // Storing must come before building, because the script is made from the stored settings.
  store_custom_search_state(dialog);
  // Matches the allocation in init_custom_search, which a replicate search skips; Cancel frees
  // them under the same test.
  if (!replicate_mode()) free_selection_arrays();
  // The text outlives the dialog here, and run_custom_search_script takes it from this variable
  // once the dialog has closed.
  dialog_text_result = build_custom_search_script();
  end_dialog(dialog, 1);
}

long long CustomSearchDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_custom_search(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case id_ok: search_from_dialog(dialog); break;
    case id_cancel:
      if (!replicate_mode()) free_selection_arrays();
      // Undoes everything done to cs since opening, including what the settings dialogs wrote on
      // their own OK.
      cs = cs_at_opening;
      end_dialog(dialog, 0);
      break;
    case ratchet_box: toggle_algorithm(dialog, cs.cs_ratchet, xmult_settings.ratchet, 10, false); break;
    case drift_box: toggle_algorithm(dialog, cs.cs_drift, xmult_settings.drift, 10, true); break;
    case fuse_box: toggle_algorithm(dialog, cs.cs_fuse, xmult_settings.fuse, 5, true); break;
    case collapse_box: cs.collapse = !cs.collapse; break;
    case keepall_box: cs.keepall = !cs.keepall; break;
    case autoconst_box: cs.xm.autoconst = cs.xm.autoconst ? 0 : 1; break;
    // The four share one pattern: save the typed numbers, flip the one state, draw everything
    // again.
    case no_upgrade:
    case replace_box:
    case constraints_box:
    case sectors_box:
      read_custom_search_controls(dialog);
      if (wparam == no_upgrade) cs.xm.update = !cs.xm.update;
      else if (wparam == replace_box) cs.cs_replace_trees = !cs.cs_replace_trees;
      else if (wparam == constraints_box) cs.cs_constraints_box = !cs.cs_constraints_box;
      else cs.cs_sectors = !cs.cs_sectors;
      refresh_custom_search_controls(dialog);
      break;
    case chk_box:
      read_custom_search_controls(dialog);
      // Switching on takes the value last stored, or 3 when checking was off there too.
      cs.xm.chklevel = cs.xm.chklevel ? 0 : (xmult_settings.chklevel ? xmult_settings.chklevel : 3);
      refresh_custom_search_controls(dialog);
      break;
    case bound_box:
    case giveup_box: {
      read_custom_search_controls(dialog);
      double& copy = wparam == bound_box ? cs.xm.targetscore : cs.xm.giveupscore;
      const double current = wparam == bound_box ? xmult_settings.targetscore : xmult_settings.giveupscore;
      // Switching off stores -1. Switching on takes the stored bound, or 0 if there is none, since
      // a negative value would leave the box unticked.
      copy = copy >= 0 ? -1.0 : (current < 0 ? 0 : current);
      refresh_custom_search_controls(dialog);
      break;
    }
    case hits_radio:
      read_custom_search_controls(dialog);
      cs.xm.consense = 0;
      // Restores the stored hits, because choosing the consensus sets the copy to 0.
      cs.xm.hits = xmult_settings.hits;
      refresh_custom_search_controls(dialog);
      break;
    case consense_radio:
      read_custom_search_controls(dialog);
      // A second click on the chosen button keeps the number already entered; coming from hits it
      // starts from the stored value, or 2.
      if (cs.xm.consense == 0) cs.xm.consense = xmult_settings.consense ? xmult_settings.consense : 2;
      cs.xm.hits = 0;
      refresh_custom_search_controls(dialog);
      break;
    case driven:
    case random_addseqs:
    case ram_trees:
      // Has to come before the mode changes, because the fields read depend on cs_mode. Read
      // afterwards, the numbers of the mode being left would be lost.
      read_custom_search_controls(dialog);
      cs.cs_mode = wparam == driven ? 1 : wparam == random_addseqs ? 2 : 3;
      if (cs.cs_mode == 3) cs.cs_replace_trees = 0;
      refresh_custom_search_controls(dialog);
      break;
    case exclude_box: exclude_taxa(dialog); break;
    case ratchet_button:
    case drift_button:
    case fuse_settings_button:
    case sectors_settings: {
      read_custom_search_controls(dialog);
      static const std::pair<int, const char*> names[] = {
          {ratchet_button, "RatchetParmsDB"}, {drift_button, "DriftParamsDB"},
          {fuse_settings_button, "TFParamsDB"}, {sectors_settings, "SectSearchDB"}};
      // Runs parallel to names: entry i here is the procedure of the dialog at entry i there, so
      // both lists must keep the same order and length.
      WindowProc procs[] = {RatchetParmsDB_proc, DriftParamsDB_proc, TFParamsDB_proc, SectSearchDB_proc};
      for (int i = 0; i < 4; ++i)
        if (names[i].first == wparam) dialog_box(names[i].second, dialog, procs[i]);
      // Accepting a settings dialog can switch an algorithm on or off by its count, so the boxes
      // are drawn again.
      refresh_custom_search_controls(dialog);
      break;
    }
    case level_button: set_initial_level(dialog); break;
    default: break;
  }
  return 1;
}

// Adds the OK and Cancel buttons that each of these dialogs ends with. The list is passed by
// value, so the additions stay in this copy.
DialogTemplate spins_template(const char* name, const char* caption, std::vector<ControlTemplate> controls,
                              const char* ok_text = "OK") {
  controls.push_back({id_ok, K::button, ok_text});
  controls.push_back({id_cancel, K::button, "Cancel"});
  return {name, caption, controls};
}

ControlTemplate edit(int id) { return {id, K::edit, ""}; }
ControlTemplate updown(int id) { return {id, K::updown, ""}; }
ControlTemplate check(int id, const char* text) { return {id, K::check, text}; }
ControlTemplate label(int id, const char* text) { return {id, K::label, text}; }

}  // namespace

// The result is 1 when a script was stored for running and 0 after Cancel.
long long custom_search_dialog(Handle owner) { return dialog_box("CustomSearchDB", owner, CustomSearchDB_proc); }

// The script runs with the taxon selection when taxa were left out of the
// consensus.
void run_custom_search_script() {
  tree_view_mode = 0;
  // Uses the test that put "xm = /" in the script, so that the text and the way it is run agree.
  if (cs.cs_taxa_selected && cs.cs_exclude_taxa) run_scoped_action(dialog_text_result);
  else run_shell_action(dialog_text_result);
}

// After Cancel the script is not run, as dialog_text_result then holds nothing from this opening.
void open_custom_search() {
  if (custom_search_dialog(main_window) == 1) run_custom_search_script();
}

void open_search_level() { dialog_box("AutoSetSearchDB", main_window, menu_search_level_proc); }

// Registers the layouts under the names that the dialog_box calls use, then the two dialogs the
// menu can open. Control ids are reused between dialogs (110 is a spin in several and a label in
// another), so an id has meaning only together with its own procedure.
void register_custom_search_dialogs() {
  register_dialog_template(spins_template(
      "CustomSearchDB", "Vorntek search",
      {check(sectors_box, "Sect. Search"), {sectors_settings, K::button, "settings"}, check(ratchet_box, "Ratchet"),
       {ratchet_button, K::button, "settings"}, check(drift_box, "Drift"), {drift_button, K::button, "settings"},
       check(fuse_box, "Tree fusing"), {fuse_settings_button, K::button, "settings"},
       {driven, K::radio, "Driven search"}, {random_addseqs, K::radio, "Random addition sequences"},
       {ram_trees, K::radio, "RAM"}, {level_button, K::button, "set initial level"}, edit(reps_edit),
       updown(reps_spin), label(109, "Init. addseqs:"), check(chk_box, "Check level every "), edit(chk_edit),
       updown(chk_spin), check(bound_box, "Use score bound of"), edit(bound_edit), updown(bound_spin),
       check(giveup_box, "Give up at score "), edit(giveup_edit), updown(giveup_spin),
       check(no_upgrade, "Don't upgrade bound"), {hits_radio, K::radio, "Find min. length"}, edit(hits_edit),
       updown(hits_spin), {consense_radio, K::radio, "Stabilize consensus"}, edit(consense_edit),
       updown(consense_spin), edit(factor_edit), updown(factor_spin),
       check(exclude_box, "when consensing, exclude selected taxa from consensus"), edit(addseqs_edit),
       updown(addseqs_spin), label(114, "number of addseqs."), edit(seed_edit), updown(seed_spin),
       label(115, "Random seed "), check(constraints_box, "Enforce constraints"),
       check(replace_box, "Replace existing trees"), check(collapse_box, "Collapse trees after search"),
       check(autoconst_box, "Auto-constrain "), check(keepall_box, "Keep all trees found")},
      "Search"));
  // Labels 113, 116 and 126 start empty because write_sector_labels fills them from the current
  // size.
  register_dialog_template(spins_template(
      "SectSearchDB", "Sectorial Search parameteres . . . ",
      {check(626, "RSS"), check(627, "CSS"), check(133, "XSS"), check(117, "Accept "),
       label(118, "rearrangements "), label(121, "of equal score"), edit(106), updown(107), edit(119), updown(120),
       edit(110), updown(111), edit(114), updown(115), edit(127), updown(128), edit(130), updown(131),
       label(113, ""), label(116, ""), label(126, ""), {630, K::button, "settings"}, {631, K::button, "settings"},
       {134, K::button, "settings"}}));
  register_dialog_template(spins_template("SectRSSParamsDB", "Random Sectorial Search",
                                          {edit(621), updown(110), edit(622), updown(109), edit(111), updown(112)}));
  register_dialog_template(spins_template("SectCSSParamsDB", "Consensus Sectorial Search",
                                          {edit(779), updown(110), edit(780), updown(109)}));
  register_dialog_template(spins_template(
      "SectXSSParamsDB", "Exclusive Sectorial Search",
      {edit(621), updown(110), edit(622), updown(109), edit(116), updown(117), check(114, "select sectors of even size")}));
  register_dialog_template(spins_template(
      "RatchetParmsDB", "Ratchet parameters . . . ",
      {edit(633), updown(118), edit(120), updown(121), edit(106), updown(107), edit(109), updown(110), edit(634),
       updown(124), edit(635), updown(126), check(129, "Alternate equal weights ")}));
  register_dialog_template(spins_template(
      "DriftParamsDB", "Drift parameters ",
      {edit(633), updown(109), edit(115), updown(116), edit(637), updown(110), edit(112), updown(113), edit(638),
       updown(111), edit(634), updown(108), edit(635), updown(107), check(122, "Skip optimal-only drifting")}));
  register_dialog_template(spins_template(
      "TFParamsDB", "Tree Fusing parameters ",
      {edit(642), updown(107), check(645, "Save equals"), check(108, "Swap after exchanging"),
       check(109, "Start from best tree"), check(110, "Choose best exchanges"),
       check(111, "Use fusing to multiply optimal trees"), check(112, "Dump fused trees to prevent clogging"),
       check(113, "Do global fuse every"), edit(114), updown(115)}));
  register_dialog_template(spins_template("AutoSetSearchDB", "Set search for ",
                                          {edit(111), updown(112), label(110, "taxa"), label(606, "at level"),
                                           edit(607), updown(113)}));
  // Opened from the menu, the dialog has no caller waiting to run the script, so the wrapper does
  // it after OK. The test for an ended dialog keeps a refused search from running.
  register_menu_dialog("CustomSearchDB", [](Handle d, unsigned m, long long w, long long l) {
    long long result = CustomSearchDB_proc(d, m, w, l);
    if (m == msg_command && w == id_ok && dialog_ended(d)) run_custom_search_script();
    return result;
  });
  register_menu_dialog("AutoSetSearchDB", menu_search_level_proc);
}

// Returns to the defaults, including the choices kept between openings. The other statics need no
// reset, since each dialog loads its own when it opens.
void reset_custom_search_dialogs() { cs = CustomSearchState{}; }
