#pragma once

#include <QString>

// The product's web service (proxy lists, judge, updates, FAQ). The address is a value of the
// build; VANTRELL_SERVICE_URL replaces it at run time (a local or test service). Never ends in "/".
QString ServiceUrl();

// The FAQ page on the same host, passed with the warnings.
QString FaqUrl();
