// The ndarray truth-test methods.
#include "logic/folds.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

bool method_all(const NdArray& a) { return all_kernel_iter(a.data); }
bool method_any(const NdArray& a) { return any_kernel_iter(a.data); }

const Row methods[] = {
    method<"all", method_all>(),
    method<"any", method_any>(),
};

}  // namespace

std::span<const Row> logic_methods() { return methods; }

}  // namespace tvk::py
