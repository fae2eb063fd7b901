#include "chat/media/ffmpeg/FfmpegOnDemand.h"

#include "core/OnDemandLibrary.h"

extern "C" {
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
}

#include <array>

namespace ffmpeg_on_demand {

namespace {

// The container library also answers for the codecs, the utilities and the resampler it depends
// on, so voice recording never opens the filters (which bring the speech voices).
constexpr std::array kLibraries{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR)};

} // namespace

void* symbol(const char* name) {
    return onDemandSymbol(kLibraries, name);
}

} // namespace ffmpeg_on_demand
