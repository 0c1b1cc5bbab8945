// The windowed installer's libzip, loaded when a run first reads a part
// rather than with the program. On this system libzip brings OpenSSL,
// libbz2 and others, whose thousands of symbols the dynamic loader would
// otherwise bind before the first window could be drawn; only a run needs
// them. Each function of libzip that the engine calls is defined here and
// forwards to the library's own: one that the engine starts to call fails
// the installer's link until it is added below.
//
// Should the library not load, the run is told as libzip tells a failure
// (no source, no archive), so that it stops before writing anything and
// says that it cannot read the part; why is written to standard error.

#include <zip.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

void *library()
{
    static void *const handle = [] {
        void *h = dlopen(SETUP_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            h = dlopen(SETUP_LIBZIP_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            std::fprintf(stderr, "Setup_Tarvello: %s\n", dlerror());
        return h;
    }();
    return handle;
}

template <class F>
F resolve(const char *name)
{
    void *h = library();
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

} // namespace

// NAME's arguments ARGS, declared as PARAMS; FALLBACK when libzip is not there.
#define SETUP_FORWARD(RET, NAME, PARAMS, ARGS, FALLBACK)                   \
    extern "C" RET NAME PARAMS                                             \
    {                                                                      \
        static const auto real = resolve<decltype(&NAME)>(#NAME);          \
        if (!real)                                                         \
            return FALLBACK;                                               \
        return real ARGS;                                                  \
    }

namespace {

// The error record is libzip's public structure: without the library, it
// is kept here.
void initError(zip_error_t *e)
{
    e->zip_err = ZIP_ER_OK;
    e->sys_err = 0;
    e->str = nullptr;
}

void setError(zip_error_t *e, int code, int system)
{
    if (e) {
        e->zip_err = code;
        e->sys_err = system;
    }
}

} // namespace

// The errors first: they are used before anything is opened.
SETUP_FORWARD(void, zip_error_init, (zip_error_t * e), (e), initError(e))
SETUP_FORWARD(void, zip_error_fini, (zip_error_t * e), (e), void())
SETUP_FORWARD(void, zip_error_set, (zip_error_t * e, int ze, int se), (e, ze, se), setError(e, ze, se))
SETUP_FORWARD(int, zip_error_code_zip, (const zip_error_t *e), (e), e->zip_err)
SETUP_FORWARD(zip_int64_t, zip_error_to_data, (const zip_error_t *e, void *data, zip_uint64_t len),
              (e, data, len), -1)

SETUP_FORWARD(zip_source_t *, zip_source_function_create,
              (zip_source_callback cb, void *state, zip_error_t *e), (cb, state, e),
              (setError(e, ZIP_ER_INTERNAL, 0), nullptr))
SETUP_FORWARD(zip_t *, zip_open_from_source, (zip_source_t * src, int flags, zip_error_t *e),
              (src, flags, e), (setError(e, ZIP_ER_INTERNAL, 0), nullptr))
SETUP_FORWARD(void, zip_source_free, (zip_source_t * src), (src), void())
SETUP_FORWARD(void, zip_discard, (zip_t * za), (za), void())
SETUP_FORWARD(int, zip_compression_method_supported, (zip_int32_t method, int compress),
              (method, compress), 0)

// Reached only through an archive or a source that libzip made.
SETUP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * za, zip_flags_t f), (za, f), -1)
SETUP_FORWARD(int, zip_stat_index, (zip_t * za, zip_uint64_t i, zip_flags_t f, zip_stat_t *st),
              (za, i, f, st), -1)
SETUP_FORWARD(void, zip_stat_init, (zip_stat_t * st), (st), void())
SETUP_FORWARD(int, zip_file_get_external_attributes,
              (zip_t * za, zip_uint64_t i, zip_flags_t f, zip_uint8_t *os, zip_uint32_t *attr),
              (za, i, f, os, attr), -1)
SETUP_FORWARD(zip_file_t *, zip_fopen_index, (zip_t * za, zip_uint64_t i, zip_flags_t f), (za, i, f),
              nullptr)
SETUP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * zf, void *buf, zip_uint64_t n), (zf, buf, n), -1)
SETUP_FORWARD(int, zip_fclose, (zip_file_t * zf), (zf), 0)
SETUP_FORWARD(zip_error_t *, zip_get_error, (zip_t * za), (za), nullptr)
SETUP_FORWARD(zip_error_t *, zip_file_get_error, (zip_file_t * zf), (zf), nullptr)
SETUP_FORWARD(zip_int64_t, zip_source_seek_compute_offset,
              (zip_uint64_t offset, zip_uint64_t length, void *data, zip_uint64_t data_length,
               zip_error_t *e),
              (offset, length, data, data_length, e), -1)
