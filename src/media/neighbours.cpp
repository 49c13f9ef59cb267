#include "media/neighbours.h"

#include "media/play_sources.h"

namespace pbx {

namespace {

void open_nothing(read_file&, const shared_string&, bool) {}
shared_string no_frame(read_file&) { return shared_string(); }
void forget_name(read_file& file) { file.name.clear(); }
void write_nothing(write_file&, const shared_string&) {}
void close_nothing(write_file&) {}

} // namespace

play_source_services play_source_neighbours = {
    open_nothing,     // read_open
    no_frame,         // read_frame
    forget_name,      // read_close
    write_nothing,    // write_frame
    close_nothing,    // write_close
};

} // namespace pbx
