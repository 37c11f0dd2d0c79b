// Keeps the support library non-empty while every double is header-only.
namespace lumaveil::test {
int supportLibraryAnchor = 0;
}
