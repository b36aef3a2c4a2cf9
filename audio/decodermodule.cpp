#include "audio/decodermodule.h"

#include "audio/avdigest.h"
#include "audio/avflacwriter.h"
#include "audio/avsource.h"

namespace {

std::unique_ptr<TFrameSource> openavsource(const std::string& name) {
  return std::make_unique<TAvSource>(name);
}

constexpr TDecoderEntry entry = {TDecoderEntry::currentversion, openavsource, holdslossyaudio, avaudiodigest,
                                 openavflacwriter};

} // namespace

extern "C" __attribute__((visibility("default"))) const TDecoderEntry* clipscope_decoderentry() {
  return &entry;
}
