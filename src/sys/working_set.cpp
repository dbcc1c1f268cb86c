/*
 * Writes and reads working-set bounds as JSON, both through the header's one `record_fields` list.
 */
#include "sys/working_set.h"

namespace veltra::json {

Json to_json(const sys::WorkingSetState& state) {
    return write_record(state);
}

Result<sys::WorkingSetState> read_working_set_state(const Json& value) {
    return read_record<sys::WorkingSetState>(value);
}

}  // namespace veltra::json
