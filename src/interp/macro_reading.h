// What commands below the macro language set around text they read as
// typed: the suspension of quote and "%" expansion by the macro reader, and
// the guard that raises such a flag for a scope.
#pragma once

// Quotes and "%" are not expanded while this is above 0.
inline int subst_suspended = 0;

// Raises a flag for a scope and puts back its value on the way out, also
// when an error unwinds the scope.
class FlagRaise {
 public:
  explicit FlagRaise(int& flag) : flag_(flag), kept_(flag) { ++flag_; }
  ~FlagRaise() { flag_ = kept_; }
  FlagRaise(const FlagRaise&) = delete;
  FlagRaise& operator=(const FlagRaise&) = delete;

 private:
  int& flag_;
  int kept_;
};
