// A library that the loader's tests load by path and look into by name.
extern "C" __attribute__((visibility("default"))) int LoaderTestAnswer()
{
    return 42;
}
