// The Orvalen module: the loadable library (Orvalen.so) that serves the mixer's classes.
//
// What the module is made of. Everything here is data, read by the platform's routines
// (platform/media/class_factory.h, platform/media/registration.h):
//   factory_table.cpp  g_Templates / g_cTemplates: the creatable classes, and the filter's setup
//                      record (its pins and media type) that registration hands to the mapper;
//   resources.cpp      g_Resources / g_cResources: the resources found by number through the
//                      module handle (FindResourceW, LoadResource, LoadStringW);
//   version.cpp        the version resource, in a section of its own so that it is read from the
//                      file without loading the module (GetFileVersionInfoW, orvalen-regsvr --version);
//   entry_points.cpp   the five exported routines; exports.map hides every other symbol.
//
// Adding a class: append one CFactoryTemplate to g_Templates (name, class identifier, the class's
// creation function, an initialisation routine or null, a setup record or null) and link the
// library that defines the creation function into the module (module/CMakeLists.txt). The count
// follows from the table. A class with a setup record is also registered with the filter mapper;
// one without gets only its class keys.
//
// Adding a resource: define its data where the class that uses it lives (static data, since it
// must live as long as the module; any object the code that reads it understands: a dialog
// template, a bitmap's header and pixels) and append one RESOURCE_ENTRY {type number, resource
// number, address, size in bytes} to g_Resources, for instance
//   {kRtDialog, 101, &g_dlgOrvalenProperties, sizeof(g_dlgOrvalenProperties)},
//   {kRtString, 102, kszTitle, (std::size(kszTitle) - 1) * sizeof(wchar_t)},
// A string is one kRtString entry of its wide characters without the null. The code finds it
// with FindResourceW(g_hInst, MAKEINTRESOURCEW(101), RT_DIALOG), LoadResource and LockResource,
// or LoadStringW(g_hInst, 102, ...). The numbers are the ones the page asks for: dialog 101,
// string 102, bitmap 104.
//
// Threads: the tables are constant; the entry routines may be called from any thread.
#pragma once

#include "platform/media/class_factory.h"

// The filter's setup record, shared by the factory table and the tests that compare what
// registration wrote against it.
extern const AMOVIESETUP_FILTER g_sudOrvalenFilter;
