// The pictures and the style are Qt resource objects, which qt_add_resources
// links into each program that links quillomat_resources, not into the library
// itself; a static library still needs a source of its own, and this is it.
