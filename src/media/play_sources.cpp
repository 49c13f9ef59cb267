#include "media/play_sources.h"

#include "media/neighbours.h"

namespace pbx {

void read_file::read_open(const shared_string& file_name, bool long_cache)
{
    read_close();
    media_neighbours.read_open(*this, file_name, long_cache);
}

void read_file::read_close()
{
    if (is_open())
        media_neighbours.read_close(*this);
    name.clear();
    step = 1;
}

shared_string read_file::read_frame() { return is_open() ? media_neighbours.read_frame(*this) : shared_string(); }

void write_file::close()
{
    if (is_open())
        media_neighbours.write_close(*this);
    file_name.clear();
}

void write_file::write_frame(const shared_string& frame)
{
    if (is_open())
        media_neighbours.write_frame(*this, frame);
}

} // namespace pbx
