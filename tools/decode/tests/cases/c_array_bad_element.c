// A free-all reply whose last element is no byte.
uint8_t reply[4] = {
    0x41, 0x74, 0x00, 0x0g,
};
