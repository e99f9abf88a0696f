// SPDX-License-Identifier: MIT
// Preloaded into a program under test: each time the program creates a
// file under PLANT_LINKS_UNDER (open or openat with O_CREAT), a symbolic
// link to PLANT_LINKS_TO is planted at that very name first, as someone who
// can write the folder could, for the first PLANT_LINKS_TIMES such names.
// A program that creates its files safely refuses every one of them.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int planted = 0;

void plant(const char *path, int flags)
{
	const char *under = getenv("PLANT_LINKS_UNDER"), *to = getenv("PLANT_LINKS_TO"),
	           *times = getenv("PLANT_LINKS_TIMES");
	if ((flags & O_CREAT) == 0 || under == nullptr || to == nullptr || times == nullptr ||
	    strncmp(path, under, strlen(under)) != 0 || planted >= atoi(times))
		return;
	if (symlink(to, path) == 0)
		planted++;
}

using open_function = int (*)(const char *, int, ...);
using openat_function = int (*)(int, const char *, int, ...);

int forward(const char *name, const char *path, int flags, mode_t mode)
{
	plant(path, flags);
	const auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, name));
	return real(path, flags, mode);
}

int forward_at(const char *name, int dir, const char *path, int flags, mode_t mode)
{
	plant(path, flags);
	const auto real = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, name));
	return real(dir, path, flags, mode);
}

mode_t mode_of(int flags, va_list ap)
{
	return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

#define PLANTING(name)                                                                                        \
	extern "C" int name(const char *path, int flags, ...)                                                       \
	{                                                                                                           \
		va_list ap;                                                                                             \
		va_start(ap, flags);                                                                                    \
		const mode_t mode = mode_of(flags, ap);                                                                 \
		va_end(ap);                                                                                             \
		return forward(#name, path, flags, mode);                                                               \
	}
#define PLANTING_AT(name)                                                                                     \
	extern "C" int name(int dir, const char *path, int flags, ...)                                              \
	{                                                                                                           \
		va_list ap;                                                                                             \
		va_start(ap, flags);                                                                                    \
		const mode_t mode = mode_of(flags, ap);                                                                 \
		va_end(ap);                                                                                             \
		return forward_at(#name, dir, path, flags, mode);                                                       \
	}
PLANTING(open)
PLANTING(open64)
PLANTING_AT(openat)
PLANTING_AT(openat64)
