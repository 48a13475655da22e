// Hash indexes of a view's functions: by member id, for Invoke, and by name with letter case
// folded as NamesEqual folds it, for GetIDsOfNames. Both list the functions in their order in the
// view, so a lookup finds what a scan of the functions from the first would find first.
#pragma once

#include "oleaut/typelib/typelib_model.h"

namespace platform::typelib {

struct FuncEntry;

class MemberIndex {
public:
    // Indexes `funcs`, which must outlive the index and not change. Throws std::bad_alloc.
    void Build(const Vector<FuncEntry>& funcs);

    // The first function with member id `memid` whose invocation kinds meet `invkind`, or -1.
    int FindById(MEMBERID memid, int invkind) const;
    // The first function whose name is `name` (`length` units) in any letter case, or -1.
    int FindByName(const char16_t* name, size_t length) const;

private:
    const Vector<FuncEntry>* funcs_ = nullptr;
    // Open addressing with linear probing; each slot holds a function's index plus one, 0 when
    // empty. Functions go in in order and nothing is removed, so a probe meets the functions of one
    // key in their order.
    Vector<uint32_t> byId_;
    Vector<uint32_t> byName_;
    size_t mask_ = 0;
    // The answers for the small member ids an interface's own functions have, by id and then by
    // the 16 combinations of invocation kinds: a function's index plus one, 0 for none.
    Vector<uint32_t> bySmallId_;
    size_t smallIds_ = 0;
};

}  // namespace platform::typelib
