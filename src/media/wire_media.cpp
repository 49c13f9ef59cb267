#include "media/wire_media.h"

#include "bus/neighbours.h"
#include "media/codec_registry.h"
#include "media/media_cmds.h"

namespace pbx {

void wire_media()
{
    // The settings copy rebuilds the enabled codecs when the transfer at
    // start is finished and whenever "codec_preference" changes.
    bus_neighbours.load_codec_setting = load_codec_setting;
    // Cached audio files are forgotten or deleted on the bus's commands
    // (12, 2).
    register_delete_file();
    register_audio_flush();
}

} // namespace pbx
