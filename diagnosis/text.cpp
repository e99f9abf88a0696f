// SPDX-License-Identifier: MIT
#include "text.h"

namespace diagnosis {

int utf8_length(const unsigned char *p)
{
	const int n = p[0] < 0x80 ? 1 : p[0] >= 0xc2 && p[0] <= 0xdf ? 2
	                             : p[0] >= 0xe0 && p[0] <= 0xef ? 3
	                             : p[0] >= 0xf0 && p[0] <= 0xf4 ? 4
	                                                            : 0;
	for (int k = 1; k < n; k++)
		if ((p[k] & 0xc0) != 0x80)
			return 0;
	return n;
}

void json_escaped(FILE *out, const char *text)
{
	fputc('"', out);
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
		const int n = utf8_length(p);
		if (n == 0)
			fputs("\\ufffd", out);
		else if (*p == '"' || *p == '\\')
			fprintf(out, "\\%c", *p);
		else if (*p < 0x20)
			fprintf(out, "\\u%04x", *p);
		else
			fwrite(p, 1, n, out);
		p += n == 0 ? 1 : n;
	}
	fputc('"', out);
}

} // namespace diagnosis
