# The game script, run by Debian's Ruby: its matrix maths, the bytes it hands the library, and
# end to end against the native library through a stand-in for the host's Win32API, on
# substitute Bitmaps whose records lie where a 32-bit handle reaches them.
require 'fiddle'
require 'minitest/autorun'
require 'open3'
require 'rbconfig'

SCRIPT = ENV.fetch('QUENLOR_SCRIPT')
PREVIEW = ENV.fetch('QUENLOR_PREVIEW', '')

module TestHost
  LIB = Fiddle.dlopen(ENV.fetch('QUENLOR_TEST_HOST'))
  INT = Fiddle::TYPE_INT
  PTR = Fiddle::TYPE_VOIDP
  MAKE = Fiddle::Function.new(LIB['QuenlorTestMakeBitmap'], [INT, INT, INT], INT)
  WRITE = Fiddle::Function.new(LIB['QuenlorTestWritePixels'], [INT, PTR], Fiddle::TYPE_VOID)
  READ = Fiddle::Function.new(LIB['QuenlorTestReadPixels'], [INT, PTR], Fiddle::TYPE_VOID)
  FREE = Fiddle::Function.new(LIB['QuenlorTestFreeBitmap'], [INT], Fiddle::TYPE_VOID)
end

# The host's Win32API, calling the native library. It records what it was made for and every
# call, and fills the upper bytes of the result with junk: only the low byte of a one-byte
# boolean in a 32-bit register means anything.
class Win32API
  MADE = []
  CALLS = []
  LIBRARY = Fiddle.dlopen(ENV.fetch('QUENLOR_LIBRARY'))
  ARGUMENT_BYTES = { 'QuenlorA' => 4, 'QuenlorM' => 36 }

  def initialize(dll, function, import, export)
    MADE << [dll, function, import, export]
    @name = function
    @function = Fiddle::Function.new(LIBRARY[function], [Fiddle::TYPE_INT, Fiddle::TYPE_VOIDP],
                                     Fiddle::TYPE_INT)
  end

  def call(handle, argument)
    raise TypeError, 'the handle must be an Integer' unless handle.is_a?(Integer)
    raise TypeError, 'the argument must be a String' unless argument.is_a?(String)
    unless argument.bytesize == ARGUMENT_BYTES[@name]
      raise ArgumentError, "#{@name} reads #{ARGUMENT_BYTES[@name]} bytes, got #{argument.bytesize}"
    end
    CALLS << [@name, argument.dup]
    (@function.call(handle, argument) & 0xFF) | 0x5A5A5A00
  end
end

# A Bitmap as the host lays it out. Its pixels are 32-bit numbers; stored row 0 is the bottom
# row on screen.
class Bitmap
  attr_reader :width, :height

  def initialize(width, height, storage = true)
    @width = width
    @height = height
    @handle = TestHost::MAKE.call(width, height, storage ? 1 : 0)
  end

  verbose = $VERBOSE
  $VERBOSE = nil
  # The host's identity number for the object: half the address of its record.
  def object_id
    @handle
  end
  $VERBOSE = verbose

  def dispose
    TestHost::FREE.call(@handle)
  end

  # Rows as the player sees them, top row first.
  def screen_rows
    bytes = @width * @height * 4
    buffer = Fiddle::Pointer.malloc(bytes, Fiddle::RUBY_FREE)
    TestHost::READ.call(@handle, buffer)
    stored = buffer.to_s(bytes).unpack('V*')
    (0...@height).map { |r| stored[(@height - 1 - r) * @width, @width] }
  end

  def screen_rows=(rows)
    TestHost::WRITE.call(@handle, rows.reverse.flatten.pack('V*'))
  end
end

load SCRIPT

# Pictures as rows of letters, top row first, separated by spaces; '.' is the empty pixel.
module Grids
  def grid_bitmap(grid)
    rows = grid.split.map { |row| row.chars.map { |ch| ch == '.' ? 0 : ch.ord } }
    bitmap = Bitmap.new(rows[0].size, rows.size)
    bitmap.screen_rows = rows
    bitmap
  end

  def grid_of(bitmap)
    bitmap.screen_rows.map { |row| row.map { |v| v.zero? ? '.' : v.chr }.join }.join(' ')
  end

  # Every pixel distinct and non-zero: row * 256 + column + 1.
  def numbered_bitmap(width, height)
    bitmap = Bitmap.new(width, height)
    bitmap.screen_rows = (0...height).map { |r| (0...width).map { |c| r * 256 + c + 1 } }
    bitmap
  end
end

class MatrixMathsTest < Minitest::Test
  M = Quenlor::Matrix

  # Worked out by hand from where each destination pixel's centre must come from, in stored
  # (bottom-up) rows.
  def test_library_numbers_for_known_moves
    k = Math.tan(Math::PI / 3) / 100 # floor(60, 100): sin / (cos * distance)
    cx = 3.999000072479248           # the library's centres for 8 x 6
    cy = 2.999000072479248
    cases = [
      ['identity', M.identity, 4, 4, [1, 0, 0.5, 0, 1, 0.5, 0, 0, 1]],
      ['turn 90', M.turn(90), 8, 6, [0, -1, -0.5, 1, 0, 0.5, 0, 0, 1]],
      ['zoom 2', M.zoom(2), 4, 4, [0.5, 0, 0.25, 0, 0.5, 0.25, 0, 0, 1]],
      ['shift right', M.shift(1, 0), 4, 4, [1, 0, -0.5, 0, 1, 0.5, 0, 0, 1]],
      ['shift down', M.shift(0, 1), 4, 4, [1, 0, 0.5, 0, 1, 1.5, 0, 0, 1]],
      ['skew', M.skew(0.5), 4, 4, [1, -0.5, 0.25, 0, 1, 0.5, 0, 0, 1]],
      ['floor', M.floor(60, 100), 8, 6,
       [1, -cx * k, 0.5 - 0.5 * cx * k,
        0, 2 - cy * k, 1 - 0.5 * cy * k,
        0, -k, 1 - 0.5 * k]]
    ]
    cases.each do |name, matrix, width, height, expected|
      got = matrix.library_matrix(width, height)
      expected.each_with_index do |e, i|
        assert_in_delta e, got[i], 1e-9 * [1, e.abs].max, "#{name}, number #{i}"
      end
    end
  end

  def test_moves_happen_in_the_order_written
    assert_equal [2, 0, 10, 0, 2, 0, 0, 0, 1], M.zoom(2).shift(10, 0).values
    assert_equal [2, 0, 20, 0, 2, 0, 0, 0, 1], M.shift(10, 0).zoom(2).values
    assert_equal M.shift(10, 0).zoom(2).values, (M.zoom(2) * M.shift(10, 0)).values
  end

  def test_whole_quarter_turns_are_exact
    [[90, [0, -1, 0, 1, 0, 0, 0, 0, 1]], [-270, [0, -1, 0, 1, 0, 0, 0, 0, 1]],
     [450, [0, -1, 0, 1, 0, 0, 0, 0, 1]], [180, [-1, 0, 0, 0, -1, 0, 0, 0, 1]],
     [-90, [0, 1, 0, -1, 0, 0, 0, 0, 1]]].each do |degrees, expected|
      assert_equal expected, M.turn(degrees).values, "turn #{degrees}"
    end
  end

  def test_moves_that_squash_the_picture_flat_raise
    [M.zoom(0), M.stretch(1, 0), M.skew(1, 1), M.zoom(1e-300), M.zoom(1e-40)].each do |m|
      error = assert_raises(Quenlor::SingularMatrix) { m.library_matrix(16, 16) }
      assert_kind_of ArgumentError, error
    end
  end

  def test_bad_numbers_raise
    [proc { M.turn('30') }, proc { M.zoom(nil) }, proc { M.shift(0.0 / 0.0, 0) },
     proc { M.stretch(1, 1.0 / 0.0) }, proc { M.floor(90, 10) }, proc { M.floor(30, 0) },
     proc { Quenlor::Matrix.new([1, 2, 3]) }].each do |bad|
      assert_raises(ArgumentError, &bad)
    end
  end

  # The same moves through the preview tool, which does the arithmetic in C++: the same singles.
  def test_the_preview_tool_hands_the_library_the_same_numbers
    skip 'quenlor-preview is not built' if PREVIEW.empty?
    chains = [
      [[:turn, 30]],
      [[:turn, -45], [:zoom, 1.5]],
      [[:zoom, 2], [:turn, 30], [:shift, 10, -5]],
      [[:stretch, 1.5, 0.75], [:skew, 0.3, -0.2]],
      [[:floor, 60, 128]],
      [[:turn, 17], [:floor, 45, 90], [:shift, 3, 4], [:zoom, 1.25]],
      [[:shift, 0.25, 0.5], [:turn, 90]]
    ]
    [[128, 128], [8, 6], [33, 17]].each do |width, height|
      chains.each do |chain|
        ours = chain.inject(M.identity) { |m, (op, *args)| m.send(op, *args) }
        args = chain.map { |op, *values| ["--#{op}"] + values.map(&:to_s) }.flatten
        out, err, status = Open3.capture3(PREVIEW, '--print-matrix', width.to_s, height.to_s, *args)
        assert status.success?, err
        theirs = out.split.map { |v| Float(v) }
        assert_equal 9, theirs.size, out
        assert_equal ours.library_matrix(width, height).pack('f9').unpack('L9'),
                     theirs.pack('f9').unpack('L9'), "#{width} x #{height}: #{args.join(' ')}"
      end
    end
  end

  # RGSS hosts run Ruby 1.8 and 1.9: none of the newer syntax.
  def test_the_script_keeps_to_old_ruby
    out, status = Open3.capture2e(RbConfig.ruby, '-wc', SCRIPT)
    assert status.success?, out
    assert_equal "Syntax OK\n", out
    File.readlines(SCRIPT).each_with_index do |line, i|
      code = line.sub(/#.*/, '').gsub(/'[^']*'|"[^"]*"/, '""')
      [/->/, /&\./, /\b\w+: /, /&:/, /\.then\b/, /\b(tap|sum|each_with_object|require_relative)\b/,
       /__dir__/, /\bFloat::INFINITY\b/].each do |newer|
        refute_match newer, code, "line #{i + 1}: #{line}"
      end
    end
  end
end

class EndToEndTest < Minitest::Test
  include Grids
  M = Quenlor::Matrix

  def test_the_library_functions_are_made_once
    bitmap = grid_bitmap('abcd efgh')
    3.times { bitmap.rotate!(10) && bitmap.transform!(M.zoom(1.1)) }
    assert_equal [%w[Quenlor QuenlorA lp i], %w[Quenlor QuenlorM lp i]], Win32API::MADE
  ensure
    bitmap.dispose
  end

  def test_the_bytes_handed_over
    bitmap = grid_bitmap('abcd efgh ijkl mnop')
    Win32API::CALLS.clear
    bitmap.rotate!(30)
    bitmap.transform!(M.zoom(2))
    assert_equal ['QuenlorA', "\x00\x00\xf0\x41".b], Win32API::CALLS[0]
    assert_equal 'QuenlorM', Win32API::CALLS[1][0]
    assert_equal [0.5, 0, 0.25, 0, 0.5, 0.25, 0, 0, 1], Win32API::CALLS[1][1].unpack('e9')
  ensure
    bitmap.dispose
  end

  # What the player sees after each call; a wrong sign or a transposed matrix gives another grid.
  def test_pictures_move_as_the_player_sees_them
    cases = [
      ['rotate! 90 is clockwise', proc { |b| b.rotate!(90) }, 'miea njfb okgc plhd'],
      ['rotate! -90', proc { |b| b.rotate!(-90) }, 'dhlp cgko bfjn aeim'],
      ['turn 90 is clockwise', proc { |b| b.transform!(M.turn(90)) }, 'miea njfb okgc plhd'],
      ['shift right', proc { |b| b.transform!(M.shift(1, 0)) }, '.abc .efg .ijk .mno'],
      ['shift down', proc { |b| b.transform!(M.shift(0, 1)) }, '.... abcd efgh ijkl'],
      ['zoom about the centre', proc { |b| b.transform!(M.zoom(2)) }, 'ffgg ffgg jjkk jjkk'],
      ['stretch widths only', proc { |b| b.transform!(M.stretch(2, 1)) }, 'bbcc ffgg jjkk nnoo'],
      ['skew leans the top right', proc { |b| b.transform!(M.skew(0.5)) }, '.abc efgh ijkl nop.'],
      ['skew lifts the right side', proc { |b| b.transform!(M.skew(0, 0.5)) },
       '.bch afgl ejkp ino.'],
      ['zoom then shift', proc { |b| b.transform!(M.zoom(2).shift(1, 0)) }, 'effg effg ijjk ijjk'],
      ['nine numbers as they are', proc { |b| b.transform!([1, 0, 1, 0, 1, 0, 0, 0, 1]) },
       'bcd. fgh. jkl. nop.']
    ]
    cases.each do |name, move, expected|
      bitmap = grid_bitmap('abcd efgh ijkl mnop')
      assert_equal true, move.call(bitmap), name
      assert_equal expected, grid_of(bitmap), name
      bitmap.dispose
    end
  end

  def test_matrix_quarter_turns_match_the_library_turn
    [90, 180, -90].each do |degrees|
      turned = numbered_bitmap(8, 6)
      moved = numbered_bitmap(8, 6)
      turned.rotate!(degrees)
      moved.transform!(M.turn(degrees))
      assert_equal turned.screen_rows, moved.screen_rows, "turn #{degrees}"
      turned.dispose
      moved.dispose
    end
  end

  # A ground view: the top recedes into empty sky, the bottom comes near and grows, and the
  # picture stays centred and the right way up.
  def test_floor_tilt_is_a_centred_ground_view
    n = 16
    bitmap = numbered_bitmap(n, n)
    bitmap.transform!(M.floor(60, 12))
    rows = bitmap.screen_rows
    assert rows[0].all?(&:zero?), 'the top row is sky'
    assert rows[n - 1].none?(&:zero?), 'the bottom row is ground'
    widths = rows.map { |row| row.count { |v| v != 0 } }
    assert_equal widths.sort, widths, 'the ground widens towards the bottom'
    assert widths.find { |w| w > 0 } < n * 3 / 4, 'the far edge is narrow'
    source_rows = rows.map { |row| row.reject(&:zero?).map { |v| (v - 1) / 256 } }
    rows.each_with_index do |row, y|
      row.each_with_index do |v, x|
        mirror = row[n - 1 - x]
        assert_equal v.zero?, mirror.zero?, "row #{y}: column #{x} and its mirror"
        next if v.zero?
        assert_equal n - 1, (v - 1) % 256 + (mirror - 1) % 256, "row #{y}: centred"
      end
      next if row.all?(&:zero?)
      assert_equal 1, source_rows[y].uniq.size, "row #{y} comes from one row"
    end
    firsts = source_rows.reject(&:empty?).map(&:first)
    assert_equal firsts.sort, firsts, 'the picture is the right way up'
    bottom = rows[n - 1].map { |v| (v - 1) % 256 }
    assert bottom.uniq.size < n, 'the near edge is magnified'
  ensure
    bitmap.dispose
  end

  def test_a_bitmap_without_pixels_gives_false
    bitmap = Bitmap.new(4, 4, false)
    assert_equal false, bitmap.rotate!(30)
    assert_equal false, bitmap.transform!(M.zoom(2))
  ensure
    bitmap.dispose
  end

  def test_a_squashed_move_raises_and_leaves_the_bitmap_alone
    bitmap = grid_bitmap('abcd efgh')
    assert_raises(Quenlor::SingularMatrix) { bitmap.transform!(M.stretch(0, 1)) }
    assert_raises(ArgumentError) { bitmap.rotate!(nil) }
    assert_raises(ArgumentError) { bitmap.transform!([1, 0, 0]) }
    assert_equal 'abcd efgh', grid_of(bitmap)
  ensure
    bitmap.dispose
  end
end
