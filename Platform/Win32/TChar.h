// The platform's text macro for sources written in its generic-text form: text is wide (UTF-16)
// in this build, so _T("x") is u"x".
#pragma once

#ifndef _T
#define _T(text) u##text
#endif
