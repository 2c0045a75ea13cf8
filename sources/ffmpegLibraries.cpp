/*
 * Opens FFmpeg's libraries with dlopen and fills a table of function pointers, one for each entry
 * of NRVQA_FFMPEG_FUNCTIONS. The outcome is kept in one static object for the rest of the process,
 * so a failed load is not tried again. Both public functions read that object, and its failure
 * text alone decides whether the table is handed out.
 */
#if NRVQA_WITH_FFMPEG

#include "sources/ffmpegLibraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace nrvqa {

namespace {

// AV_STRINGIFY expands its argument before quoting it, so a LIBAVCODEC_VERSION_MAJOR of 59 gives
// "libavcodec.so.59".
#define NRVQA_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

struct Loaded {
    FfmpegLibraries functions;
    std::string failure;
};

Loaded load() {
    Loaded loaded;
    struct Library {
        const char* name;
        const char* soname;
        void* handle;
    } all[] = {
        {"avutil", NRVQA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr},
        {"avcodec", NRVQA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr},
        {"avformat", NRVQA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr},
        {"swscale", NRVQA_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), nullptr},
    };
    const char* unloadable = std::getenv(unloadableLibraryVariable);
    for (Library& library : all) {
        std::string soname = library.soname;
        if (unloadable != nullptr && std::strcmp(unloadable, library.name) == 0) {
            soname += ".unloadable";
        }
        library.handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library.handle == nullptr) {
            loaded.failure = std::string("FFmpeg's library lib") + library.name + " cannot be loaded (" + dlerror() + ")";
            return loaded;
        }
    }
    auto find = [&all, &loaded](const char* library, const char* function) -> void* {
        for (const Library& candidate : all) {
            if (std::strcmp(candidate.name, library) == 0) {
                // Clears any earlier error, so that the dlerror() after a failed dlsym tells of
                // this lookup.
                dlerror();
                void* address = dlsym(candidate.handle, function);
                // The first missing function gives the message. Later lookups still run, but a
                // failure that is not empty keeps the whole table from callers.
                if (address == nullptr && loaded.failure.empty()) {
                    const char* why = dlerror();
                    loaded.failure = std::string("FFmpeg's library lib") + library + " cannot be loaded (" +
                                     (why != nullptr ? why : std::string("it has no ") + function) + ")";
                }
                return address;
            }
        }
        return nullptr;
    };
// The pointer type comes from the header's declaration, hence the need for sonames of the same
// major version.
#define NRVQA_LOAD(library, function) \
    loaded.functions.function = reinterpret_cast<decltype(&::function)>(find(#library, #function));
    NRVQA_FFMPEG_FUNCTIONS(NRVQA_LOAD)
#undef NRVQA_LOAD
    return loaded;
}

const Loaded& loadedOnce() {
    static const Loaded loaded = load();
    return loaded;
}

}  // namespace

const FfmpegLibraries* ffmpegLibraries() {
    const Loaded& loaded = loadedOnce();
    return loaded.failure.empty() ? &loaded.functions : nullptr;
}

const std::string& ffmpegLoadFailure() { return loadedOnce().failure; }

}  // namespace nrvqa

#endif
