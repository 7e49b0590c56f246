// The store writes a fuzz input asks for, in a small text form that seeds
// can be written in by hand. One op per line:
//   r                      a checked read
//   d<k> / D<k>            delete the k-th live task, D with its subtasks
//   x<k> f=v<TAB>f=v...    a changeset of the k-th live task
//   c<k> title|priority|state|scheduled|deadline|recur|lead|tags|anchor
//                          create under the (k-1)-th record with an id, or
//                          where the library files new tasks for k = 0
//   u / U                  undo / redo
// An op letter in upper case for x and d passes the revisions a read
// answers, as a client would. Values of a change: "" none, "[a,b]" a list,
// "^+a,-b" a delta, "!1" / "!0" a boolean, "@date time zone fold" a date,
// ">k,b,rev" a placement under record k (r for root) before record b,
// "~" the enclosing section, "%url|label,..." links, "#h:head,x:done,todo"
// a checklist; anything else is text.
#ifndef ZORVIL_FUZZ_STORE_OPS_H_
#define ZORVIL_FUZZ_STORE_OPS_H_

#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"
#include "store/handlers.h"

namespace zorvil::fuzz {

// The value of one change in the form above; `ids` are the live records
// with an id, for placements.
store::PatchValue ParseChangeValue(std::string_view text,
                                   const std::vector<std::string>& ids);

// Runs one op line against the library in the sandbox with every check.
void RunOp(Sandbox& sandbox, const store::Store& store, std::string_view op);

}  // namespace zorvil::fuzz

#endif  // ZORVIL_FUZZ_STORE_OPS_H_
