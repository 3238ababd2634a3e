// Boost.URL's compiled part, built from its sources where no prebuilt library exists (the Windows
// cross build).
#include <boost/url/src.hpp>
