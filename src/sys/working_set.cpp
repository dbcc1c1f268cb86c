#include "sys/working_set.h"

namespace veltra::json {

Json to_json(const sys::WorkingSetState& state) {
    Json out = Json::object();
    out["min"] = state.min;
    out["max"] = state.max;
    out["flags"] = state.flags;
    return out;
}

Result<sys::WorkingSetState> read_working_set_state(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "WorkingSetState"));
    sys::WorkingSetState s;
    s.min = TRY(r.required("min", read_u64));
    s.max = TRY(r.required("max", read_u64));
    s.flags = TRY(r.required("flags", read_u32));
    return s;
}

}  // namespace veltra::json
