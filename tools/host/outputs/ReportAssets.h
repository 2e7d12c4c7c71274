// The texts an HTML report embeds, built in from files at build time (tools/host/outputs/report/):
// the plotting library uPlot from its npm package, with its MIT licence, and the report's own
// script and style. The Windows and Linux hosts embed the same bytes and write the same page.
#pragma once

#include <string>

std::string UplotScript();  // dist/uPlot.iife.min.js
std::string UplotStyle();   // dist/uPlot.min.css
std::string UplotLicence(); // LICENSE
std::string ReportScript(); // base.js, marks.js, scope.js, validate.js and report.js, in order
std::string ReportStyle();  // report.css
