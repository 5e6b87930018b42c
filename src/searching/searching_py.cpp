// The ndarray methods of the searching group.
#include "python/groups.h"
#include "searching/nonzero.h"

namespace tvk::py {
namespace {

const Row methods[] = {
    method<"nonzero", array_nonzero>(),
};

}  // namespace

std::span<const Row> searching_methods() { return methods; }

}  // namespace tvk::py
